import { afterEach, vi } from 'vitest';
import { cleanup, configure } from '@testing-library/preact';
import { reset } from './fake_bridge.js';
import { keep_focus_in_place } from '../src/focus_keeper.js';

vi.mock('../src/bridge.js', () => import('./fake_bridge.js'));

// waitFor and the find queries wait up to 10 s: views render slowly while the machine is busy.
configure({ asyncUtilTimeout: 10_000 });

// The page's view of the focus, as its entry installs it.
keep_focus_in_place();

afterEach(() => {
  cleanup();
  reset();
});
