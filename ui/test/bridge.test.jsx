// The page over the bridge's own transport (the one of the headless bridge), with a stand-in
// core behind its event stream and its command calls.
import { expect, test, vi } from 'vitest';
import { render, screen } from '@testing-library/preact';
import { AppRoot } from '../src/app_root.jsx';

vi.unmock('../src/bridge.js');

const idle = { state: 'idle', message: 'Всё синхронизировано', detail: '', last_sync: '10:00', folder: '/home/u/Orvella',
  email: 'u@example.test', name: null, server: 's', pending: [], company: null };
const update = { current: '0.4.1', available: null, ready: false, installing: false, error: '', manual: false };

// The core: it answers `state` with its record at the moment of the call, and sends each change
// to the streams that are open then, as the bridge does.
let current = idle;
const streams = [];

class StandInStream extends EventTarget {
  constructor() {
    super();
    this.open = false;
    streams.push(this);
  }
  close() {}
}

function change(record) {
  current = record;
  for (const stream of streams.filter((s) => s.open)) {
    stream.dispatchEvent(new MessageEvent('status', { data: JSON.stringify(record) }));
  }
}

vi.stubGlobal('EventSource', StandInStream);
vi.stubGlobal('fetch', async (address, request) => {
  const { cmd } = JSON.parse(request.body);
  const value = { state: current, update_state: update }[cmd] ?? null;
  return { ok: true, json: async () => ({ ok: true, value }) };
});

// The page loaded while a pass runs: the pause comes before the stream is open.
test('a change made before the event stream is open is shown', async () => {
  render(<AppRoot />);
  await vi.waitFor(() => expect(streams).toHaveLength(1));
  change({ ...idle, state: 'paused', message: 'Синхронизация на паузе' });
  streams[0].open = true;
  streams[0].dispatchEvent(new Event('open'));
  await screen.findByText('Синхронизация на паузе');
});
