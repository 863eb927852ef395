import { expect, test } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { AppRoot } from '../src/app_root.jsx';
import { answers, calls, emit } from './fake_bridge.js';

const status = { state: 'idle', message: 'Всё синхронизировано', detail: '', last_sync: null, folder: '/home/u/Orvella',
  email: 'u@example.test', name: null, server: 's', pending: [], company: null };
const update = { current: '0.4.1', available: null, ready: false, installing: false, error: '', manual: false };

test('the root view picks the screen from each new Status', async () => {
  answers.state = { ...status, folder: null };
  answers.default_folder = '/home/u/Orvella';
  answers.update_state = update;
  render(<AppRoot />);
  await screen.findByText('Папка на компьютере');

  emit('status', { ...status, name: '' });
  await screen.findByText('Всё синхронизировано');
  expect(document.querySelector('.account').textContent).toBe('');
  emit('status', status);
  await screen.findByText('u@example.test');
  expect(await screen.findByText('Версия 0.4.1')).toBeTruthy();

  emit('status', { ...status, state: 'login' });
  await screen.findByRole('heading', { name: 'Вход' });
});

// The page was loaded during a pass: the pause came as an event while the reply to `state`,
// read before it, was on its way.
test('a state reply that comes after an event does not replace the newer record', async () => {
  let answer;
  answers.state = () => new Promise((resolve) => (answer = resolve));
  answers.update_state = update;
  render(<AppRoot />);
  await waitFor(() => expect(calls.map((c) => c.cmd)).toContain('state'));

  emit('status', { ...status, state: 'paused', message: 'Синхронизация на паузе' });
  await screen.findByText('Синхронизация на паузе');
  await act(async () => {
    answer({ ...status, state: 'syncing', message: 'Синхронизация' });
    // The reply travels on promise reactions only, all of which run before the next task.
    await new Promise((next) => setTimeout(next, 0));
  });
  expect(screen.getByText('Синхронизация на паузе')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Продолжить' })).toBeTruthy();
});

test('the update bar shows a ready version, and a failed install keeps its text', async () => {
  answers.state = status;
  answers.update_state = { ...update, error: 'Проверка не удалась' };
  answers.install_update = () => {
    throw 'Обновление ещё не скачано';
  };
  render(<AppRoot />);
  await screen.findByText('Версия 0.4.1');
  expect(document.querySelector('.update-bar')).toBeNull();

  emit('update', { ...update, available: '0.4.2', ready: true });
  const bar = await screen.findByText(/^Готова новая версия/);
  expect(bar.textContent).toBe('Готова новая версия 0.4.2. Установится сама, когда синхронизация закончит.');
  fireEvent.click(screen.getByRole('button', { name: 'Обновить сейчас' }));
  await screen.findByText('Обновление ещё не скачано');
  expect(calls.at(-1).cmd).toBe('install_update');

  emit('update', { ...update, available: '0.4.2', ready: true, installing: true });
  expect((await screen.findByRole('button', { name: 'Ставим…' })).disabled).toBe(true);
});

test('choosing a tab shows it and remembers it', async () => {
  answers.state = status;
  answers.safe_state = { enabled: false, open: false };
  render(<AppRoot />);
  fireEvent.click(await screen.findByRole('tab', { name: 'Сейф' }));
  await screen.findByText('«Сейф» с шифрованием');
  expect(screen.getByRole('tab', { name: 'Сейф' }).getAttribute('aria-selected')).toBe('true');
  expect(localStorage.getItem('orvella-tab')).toBe('safe');
  fireEvent.click(screen.getByRole('button', { name: /Включить в браузере/ }));
  expect(calls.at(-1)).toEqual({ cmd: 'open_web', args: { page: 'vault' } });
  localStorage.clear();
});
