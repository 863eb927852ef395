// Hooks the screens share.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listen } from './bridge.js';

// A record of the core: every `event` payload replaces it, until the view goes away, and it is
// asked once with `ask` as soon as the events are followed. The core sends an event for every
// change after the reply was made, and its last event is the newest record: a reply that comes
// after an event is dropped.
export function useCoreRecord(ask, event) {
  const [record, setRecord] = useState(null);
  useEffect(() => {
    let live = true;
    let heard = false;
    const following = listen(event, (next) => {
      heard = true;
      if (live) setRecord(next);
    });
    following
      .then(() => ask())
      .then(
        (reply) => live && !heard && setRecord(reply),
        () => {},
      );
    return () => {
      live = false;
      following.then((stop) => stop());
    };
  }, [ask, event]);
  return record;
}

// A ref for a field that takes the focus when it is shown.
export function useFocusOnShow() {
  const ref = useRef(null);
  useEffect(() => ref.current?.focus(), []);
  return ref;
}
