import { afterEach, expect, test, vi } from 'vitest';
import { store_tab, stored_tab } from '../src/tab_storage.js';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

test.each([
  [null, 'sync'],
  ['sync', 'sync'],
  ['backup', 'backup'],
  ['safe', 'safe'],
  ['settings', 'sync'],
  ['Backup', 'sync'],
])('stored %s opens %s', (stored, tab) => {
  if (stored !== null) localStorage.setItem('orvella-tab', stored);
  expect(stored_tab()).toBe(tab);
});

test('a choice is kept under orvella-tab', () => {
  store_tab('safe');
  expect(localStorage.getItem('orvella-tab')).toBe('safe');
  expect(stored_tab()).toBe('safe');
});

test('without storage the main screen starts on sync and forgets the choice quietly', () => {
  vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
    throw new DOMException('denied', 'SecurityError');
  });
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('denied', 'SecurityError');
  });
  expect(stored_tab()).toBe('sync');
  expect(() => store_tab('backup')).not.toThrow();
});
