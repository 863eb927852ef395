// The one thing the page keeps: the last chosen tab of the main screen.
const TAB_KEY = 'orvella-tab';

export const TAB_KEYS = ['sync', 'backup', 'safe'];

// The stored tab when it is "backup" or "safe"; "sync" for anything else or no storage.
export function stored_tab() {
  try {
    const key = localStorage.getItem(TAB_KEY);
    return key === 'backup' || key === 'safe' ? key : 'sync';
  } catch {
    return 'sync';
  }
}

export function store_tab(key) {
  try {
    localStorage.setItem(TAB_KEY, key);
  } catch {
    // Without storage the tab is not remembered.
  }
}
