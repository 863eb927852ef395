// Stands in for the bridge in view tests: records every call and answers from `answers`
// (a value, or a function of the arguments that returns one; a thrown value rejects).
export const calls = [];
export const answers = {};
const followers = new Map();

export async function invoke(cmd, args = {}) {
  calls.push({ cmd, args });
  const answer = answers[cmd];
  return typeof answer === 'function' ? answer(args) : (answer ?? null);
}

export async function listen(name, handler) {
  if (!followers.has(name)) followers.set(name, new Set());
  const following = followers.get(name).add(handler);
  return () => following.delete(handler);
}

export function pick(options) {
  return invoke('shell_pick', options);
}

// Sends an event as the core would.
export function emit(name, record) {
  for (const handler of followers.get(name) ?? []) handler(record);
}

export function reset() {
  calls.length = 0;
  for (const key of Object.keys(answers)) delete answers[key];
  followers.clear();
}
