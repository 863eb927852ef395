// The bridge: the page's only way to the core. It calls commands, delivers events and opens
// the native picker through one of two transports, chosen once when the page starts; no view
// knows which one carries its calls.
//
// The window of the desktop program (WebKitGTK), chosen when its message handler exists:
// - Commands: window.webkit.messageHandlers.orvella.postMessage({cmd: NAME, args: {...}})
//   returns a promise (a script message handler with reply); the shell answers every message
//   with {ok: true, value: REPLY} or {ok: false, error: REJECTION}, REJECTION the core's text.
// - Events: the shell calls the page's global function window.orvellaEvent(NAME, RECORD)
//   through evaluate_javascript, RECORD the event's JSON text written as the argument.
// - Picker: the shell's own command "shell_pick" through the same handler, with
//   args {directory, multiple, title, folder}, folder (may be left out) the one it opens in; the
//   value is a path, a list of paths, or null.
//
// The headless bridge (orvella-headless --page), otherwise:
// - The page is opened at /index.html#token=TOKEN; the token is taken from the fragment and
//   the fragment is removed from the address.
// - Commands and the picker: POST /invoke with {cmd, args} and "Authorization: Bearer TOKEN",
//   answered with the same {ok, value | error}; "shell_pick" is answered from the bridge's
//   picker queue.
// - Events: the Server-Sent Events stream /events?token=TOKEN.

const HANDLER = 'orvella';
const EVENT_FUNCTION = 'orvellaEvent';
const PICK_COMMAND = 'shell_pick';

// Event name → the set of handlers following it.
const handlers = new Map();
// Event name → the promise that the transport follows it.
const following = new Map();

function deliver(name, record) {
  for (const handler of handlers.get(name) ?? []) handler(record);
}

function windowTransport(channel) {
  window[EVENT_FUNCTION] = deliver;
  return {
    send: (cmd, args) => channel.postMessage({ cmd, args }),
    follow() {},
  };
}

function headlessTransport() {
  const token = new URLSearchParams(location.hash.slice(1)).get('token') ?? '';
  history.replaceState(null, '', location.pathname + location.search);
  let stream = null;
  let live = null;
  return {
    async send(cmd, args) {
      const response = await fetch('/invoke', {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
      if (!response.ok) throw new Error(`the bridge answered ${response.status}`);
      return response.json();
    },
    follow(name) {
      if (!stream) {
        stream = new EventSource(`/events?token=${encodeURIComponent(token)}`);
        // The bridge subscribes the stream before it answers, so once the stream is open no
        // later event is missed.
        live = new Promise((resolve) => stream.addEventListener('open', resolve, { once: true }));
      }
      stream.addEventListener(name, (message) => deliver(name, JSON.parse(message.data)));
      return live;
    },
  };
}

// send(cmd, args) carries a command and resolves with the answer; follow(name) starts delivering
// the events `name` and returns a promise (or nothing) that resolves once every event sent from
// then on will be delivered.
const transport = window.webkit?.messageHandlers?.[HANDLER]
  ? windowTransport(window.webkit.messageHandlers[HANDLER])
  : headlessTransport();

// Calls a command; resolves with its reply, rejects with the core's text (or, for a failure
// inside the shell or the transport, with an error value that is not a text).
export async function invoke(cmd, args = {}) {
  const answer = await transport.send(cmd, args);
  if (answer?.ok) return answer.value ?? null;
  throw answer?.error ?? new Error('no answer');
}

// Follows an event: `handler` receives every record sent under `name` from now on. Resolves,
// once no record sent from then on can be missed, with the function that ends the following.
export async function listen(name, handler) {
  if (!handlers.has(name)) {
    handlers.set(name, new Set());
    following.set(name, transport.follow(name));
  }
  handlers.get(name).add(handler);
  await following.get(name);
  return () => handlers.get(name).delete(handler);
}

// Opens the native picker: {directory, multiple, title, folder}; resolves with a path, a list of paths
// or null when the user cancels.
export function pick(options) {
  return invoke(PICK_COMMAND, options);
}
