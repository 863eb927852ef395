import { expect, test } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import {
  DeleteConfirmDialog, active_factor, cancelled_text, left_list_text, summary_text, withdrawal_text,
} from '../src/delete_confirm_dialog.jsx';
import { answers, calls } from './fake_bridge.js';

const confirmation = (state, required, done, failure = null) => ({ id: 'c1', state, required, done, failure });
// The classes of the steps row: a step is active only while its code is asked for.
const steps = () => [...document.querySelectorAll('.steps li')].map((li) => li.className);

test.each([
  [['a.txt'], 'a.txt'],
  [['a', 'b', 'c'], '3 объекта: a, b, c'],
  [['a', 'b', 'c', 'd', 'e'], '5 объекта: a, b, c…'],
])('the summary of %j', (paths, text) => {
  expect(summary_text(paths)).toBe(text);
});

test('the active factor is the first required one not done', () => {
  expect(active_factor(confirmation('pending', ['password', 'totp', 'email'], ['password']))).toBe('totp');
  expect(active_factor(confirmation('pending', ['password'], ['password']))).toBeNull();
  expect(active_factor(null)).toBeNull();
});

test('a cancelled request names its reason only when there is one', () => {
  expect(cancelled_text(null)).toBe('Запрос отменён. Файлы на диске не тронуты.');
  expect(cancelled_text('')).toBe('Запрос отменён. Файлы на диске не тронуты.');
  expect(cancelled_text('Слишком много попыток')).toBe('Запрос отменён: Слишком много попыток. Файлы на диске не тронуты.');
});

test('the dialog walks every factor, keeps the factor on a wrong code and ends completed', async () => {
  let step = 0;
  answers.delete_remote = () => confirmation('pending', ['password', 'totp'], []);
  answers.submit_factor = ({ code }) => {
    if (code === 'wrong') throw 'Неверный код';
    step += 1;
    return step === 1 ? confirmation('pending', ['password', 'totp'], ['password']) : confirmation('completed', ['password', 'totp'], ['password', 'totp']);
  };
  let closed = 0;
  const { rerender } = render(<DeleteConfirmDialog paths={['a', 'b']} onClose={() => (closed += 1)} />);
  rerender(<DeleteConfirmDialog paths={['a', 'b']} onClose={() => (closed += 1)} />);
  await screen.findByText('Введите пароль от диска');
  expect(calls.filter((c) => c.cmd === 'delete_remote')).toEqual([{ cmd: 'delete_remote', args: { paths: ['a', 'b'] } }]);

  const password = screen.getByLabelText('Пароль');
  expect(password.type).toBe('password');
  const confirm = screen.getByRole('button', { name: 'Подтвердить' });
  expect(confirm.disabled).toBe(true);
  fireEvent.input(password, { target: { value: '  ' } });
  expect(confirm.disabled).toBe(true);
  fireEvent.input(password, { target: { value: 'wrong' } });
  fireEvent.click(confirm);
  await screen.findByText('Неверный код');
  expect(screen.getByLabelText('Пароль').value).toBe('');

  fireEvent.input(screen.getByLabelText('Пароль'), { target: { value: 'right' } });
  fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' }));
  await screen.findByText('Введите код из приложения на телефоне');
  const steps = [...document.querySelectorAll('.steps li')].map((li) => [li.textContent, li.className]);
  expect(steps).toEqual([['Пароль', 'done'], ['Аутентификатор', 'active']]);
  const code = screen.getByLabelText('Аутентификатор');
  expect(code.value).toBe('');
  expect(code.className).toBe('code');
  await waitFor(() => expect(document.activeElement).toBe(code));

  fireEvent.input(code, { target: { value: '123456' } });
  fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' }));
  await screen.findByText('Удалено на диске. Файлы лежат в корзине диска 30 дней.');
  expect(calls.at(-1)).toEqual({ cmd: 'submit_factor', args: { id: 'c1', factor: 'totp', code: '123456' } });
  fireEvent.click(screen.getByRole('button', { name: 'Готово' }));
  expect(closed).toBe(1);
});

test('"Отмена" cancels a pending confirmation and closes without waiting', async () => {
  answers.delete_remote = confirmation('pending', ['email'], []);
  let closed = false;
  render(<DeleteConfirmDialog paths={['a']} onClose={() => (closed = true)} />);
  fireEvent.click(await screen.findByRole('button', { name: 'Отмена' }));
  expect(closed).toBe(true);
  expect(calls.at(-1)).toEqual({ cmd: 'cancel_confirmation', args: { id: 'c1' } });
});

test('a failed start shows the core text and only "Закрыть"; a custom start replaces delete_remote', async () => {
  answers.safe_delete = () => {
    throw 'Нечего удалять';
  };
  const { invoke } = await import('./fake_bridge.js');
  render(<DeleteConfirmDialog paths={['a']} start={() => invoke('safe_delete', { nodeIds: [7] })} onClose={() => {}} />);
  await screen.findByText('Нечего удалять');
  expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Закрыть']);
  expect(calls.map((c) => c.cmd)).toEqual(['safe_delete']);
});

test('an expired confirmation without a reason', async () => {
  answers.delete_remote = confirmation('expired', ['email'], []);
  render(<DeleteConfirmDialog paths={['a']} onClose={() => {}} />);
  await waitFor(() => screen.getByText('Запрос отменён. Файлы на диске не тронуты.'));
  expect(screen.getByRole('button', { name: 'Закрыть' })).toBeTruthy();
  expect(steps()).toEqual(['']);
});

test('the dialog names and deletes the target it was opened with, whatever it is given later', async () => {
  answers.safe_delete = confirmation('pending', ['email'], []);
  const { invoke } = await import('./fake_bridge.js');
  const dialog = (name, id) => (
    <DeleteConfirmDialog paths={[name]} start={() => invoke('safe_delete', { nodeIds: [id] })} onClose={() => {}} />
  );
  const { rerender } = render(dialog('скан паспорта.pdf', 7));
  await screen.findByLabelText('Почта');
  rerender(dialog('секрет.txt', 8));
  await screen.findByLabelText('Почта');
  expect(document.querySelector('.summary strong').textContent).toBe('скан паспорта.pdf');
  expect(calls.filter((c) => c.cmd === 'safe_delete')).toEqual([{ cmd: 'safe_delete', args: { nodeIds: [7] } }]);
});

const BACK = '«Работа/смета.txt» снова есть на компьютере. Удаление отменено, на диске ничего не удалено.';
const GONE = '«Работа/смета.txt» уже удалили или переместили на диске. Удалять больше нечего.';
const CHANGED =
  '«Работа/смета.txt» изменили на диске после того, как вы начали удаление. Удаление отменено, на диске ничего не удалено.';
const LEFT = '«Работа/смета.txt» больше нет среди удалённых на компьютере: его вернули на компьютер или изменили на диске. Удаление отменено.';

test.each([
  ['back_on_computer', 'Работа/смета.txt', BACK],
  ['gone_from_disk', 'Работа/смета.txt', GONE],
  ['changed_on_disk', 'Работа/смета.txt', CHANGED],
  ['gone_from_disk', 'цена $& {}.txt', '«цена $& {}.txt» уже удалили или переместили на диске. Удалять больше нечего.'],
])('the words for %s of %j', (reason, path, text) => {
  expect(withdrawal_text(reason, path)).toBe(text);
});

test('the words for a path that left the list', () => {
  expect(left_list_text('Работа/смета.txt')).toBe(LEFT);
});

// A path that left the pending list withdraws a confirmation still waiting for factors, and no
// factor is sent after it: at once while the dialog waits for a code, after the reply while a
// code is on its way, and as soon as a confirmation being opened arrives. The dialog says that
// the path left the list, whatever the withdrawal answers (the core answers null). A reply that
// completed the deletion is shown as it is.
test.each([
  ['waiting for a code', { opening: false, onTheWay: null }, LEFT],
  ['opening the confirmation', { opening: true, onTheWay: null }, LEFT],
  ['sending a code that leaves a factor to go', { opening: false, onTheWay: ['password'] }, LEFT],
  ['sending the last code', { opening: false, onTheWay: ['password', 'email'] }, null],
  ['waiting for a code, the withdrawal refused', { opening: false, onTheWay: null }, LEFT, () => { throw 'Требуется вход'; }],
  ['waiting for a code, the withdrawal answering text', { opening: false, onTheWay: null }, LEFT, () => GONE],
])('a path leaves the list while %s', async (_, { opening, onTheWay }, shown, cancelled = null) => {
  const required = ['password', 'email'];
  let open;
  answers.delete_remote = () => (opening ? new Promise((resolve) => (open = resolve)) : confirmation('pending', required, []));
  let reply;
  answers.submit_factor = () => new Promise((resolve) => (reply = resolve));
  answers.cancel_confirmation = cancelled;
  let closed = 0;
  const dialog = (returned) => (
    <DeleteConfirmDialog paths={['Работа/смета.txt']} returned={returned} onClose={() => (closed += 1)} />
  );
  const { rerender } = render(dialog(null));
  if (!opening) {
    fireEvent.input(await screen.findByLabelText('Пароль'), { target: { value: 'right' } });
    if (onTheWay) fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' }));
  }
  rerender(dialog('Работа/смета.txt'));
  if (opening) open(confirmation('pending', required, []));
  if (onTheWay) {
    await waitFor(() => expect(reply).toBeDefined());
    expect(calls.map((c) => c.cmd)).toEqual(['delete_remote', 'submit_factor']);
    reply(confirmation(onTheWay.length === 2 ? 'completed' : 'pending', required, onTheWay));
  }
  const sent = onTheWay ? ['delete_remote', 'submit_factor'] : ['delete_remote'];
  if (!shown) {
    await screen.findByText('Удалено на диске. Файлы лежат в корзине диска 30 дней.');
    expect(calls.map((c) => c.cmd)).toEqual(sent);
    return;
  }
  await screen.findByText(shown);
  await waitFor(() => expect(calls.map((c) => c.cmd)).toEqual([...sent, 'cancel_confirmation']));
  expect(calls.at(-1).args).toEqual({ id: 'c1' });
  expect(document.querySelector('input')).toBeNull();
  expect(steps()).toEqual(onTheWay ? ['done', ''] : ['', '']);
  // The path deleted again leaves the withdrawn confirmation withdrawn.
  rerender(dialog(null));
  await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Закрыть' })));
  expect(screen.getByText(shown)).toBeTruthy();
  fireEvent.keyDown(document.activeElement, { key: 'Escape' });
  expect(closed).toBe(1);
  expect(calls.filter((c) => c.cmd === 'cancel_confirmation')).toHaveLength(1);
});

// The core looks at the computer itself when a code comes (while sync is paused the list never
// changes): its refusal for that reason withdraws the dialog, which it has done on the server
// already; any other refusal leaves the factor to be answered again.
test.each([
  [BACK, true],
  [GONE, true],
  [CHANGED, true],
  ['Неверный код', false],
  ['«Работа/другая.txt» снова есть на компьютере. Удаление отменено, на диске ничего не удалено.', false],
])('a code refused with %j withdraws the dialog: %s', async (refusal, withdrawn) => {
  answers.delete_remote = confirmation('pending', ['password', 'email'], ['password']);
  answers.submit_factor = () => {
    throw refusal;
  };
  render(<DeleteConfirmDialog paths={['Работа/план.txt', 'Работа/смета.txt']} onClose={() => {}} />);
  fireEvent.input(await screen.findByLabelText('Почта'), { target: { value: '424242' } });
  fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' }));
  await screen.findByText(refusal);
  expect(!!document.querySelector('.outcome')).toBe(withdrawn);
  expect(!!screen.queryByLabelText('Почта')).toBe(!withdrawn);
  expect(steps()).toEqual(withdrawn ? ['done', ''] : ['done', 'active']);
  expect(calls.map((c) => c.cmd)).toEqual(['delete_remote', 'submit_factor']);
});
