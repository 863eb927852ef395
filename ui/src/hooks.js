// Hooks the screens share.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listen } from './bridge.js';

// A record of the core: asked once with `ask`, then replaced by every `event` payload, until
// the view goes away.
export function useCoreRecord(ask, event) {
  const [record, setRecord] = useState(null);
  useEffect(() => {
    let live = true;
    ask().then(
      (reply) => live && setRecord(reply),
      () => {},
    );
    const stop = listen(event, setRecord);
    return () => {
      live = false;
      stop();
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
