import { afterEach, vi } from 'vitest';
import { cleanup } from '@testing-library/preact';
import { reset } from './fake_bridge.js';

vi.mock('../src/bridge.js', () => import('./fake_bridge.js'));

afterEach(() => {
  cleanup();
  reset();
});
