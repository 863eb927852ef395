import { expect, test } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { LoginScreen, keep_code_characters } from '../src/login_screen.jsx';
import { answers, calls } from './fake_bridge.js';

const status = { state: 'login', message: '', server: '', email: null, pending: [] };

test.each([
  ['12 34', '1234'],
  ['12 34-ab!', '1234-ab'],
  ['demo-code-1111', 'demo-code-1111'],
  ['١٢٣ код', ''],
])('a code field typed %j keeps %j', (typed, kept) => {
  expect(keep_code_characters(typed)).toBe(kept);
});

async function fillAndSubmit() {
  fireEvent.input(screen.getByLabelText('Почта'), { target: { value: 'me@example.test' } });
  fireEvent.input(screen.getByLabelText('Пароль'), { target: { value: 'secret' } });
  fireEvent.click(screen.getByRole('button', { name: 'Войти' }));
  await waitFor(() => expect(screen.getByRole('button', { name: 'Войти' })).toBeTruthy());
}

test('the server asks for a code: the code step, then the code sent with the same e-mail and password', async () => {
  answers.login = ({ totp }) => {
    if (totp === null) throw 'need_totp';
    throw 'Неверный код';
  };
  render(<LoginScreen status={{ ...status, server: 'https://disk.example.test', message: 'Устройство отключено' }} />);
  expect(screen.getByText('Устройство отключено').className).toBe('notice warn');
  await fillAndSubmit();
  expect(screen.getByRole('heading').textContent).toBe('Код из приложения');
  expect(screen.queryByText('Неверный код')).toBeNull();
  expect(screen.getByText('Устройство отключено')).toBeTruthy();

  const field = screen.getByLabelText('Код из приложения');
  await waitFor(() => expect(document.activeElement).toBe(field));
  const submit = screen.getByRole('button', { name: 'Войти' });
  fireEvent.input(field, { target: { value: '12 345!' } });
  expect(field.value).toBe('12345');
  expect(submit.disabled).toBe(true);
  fireEvent.input(field, { target: { value: '123456' } });
  expect(submit.disabled).toBe(false);
  fireEvent.click(submit);
  await screen.findByText('Неверный код');
  expect(screen.getByLabelText('Код из приложения').value).toBe('');
  expect(calls.at(-1).args).toEqual({
    server: 'https://disk.example.test', email: 'me@example.test', password: 'secret', totp: '123456',
  });

  // A server that asks for the code again has refused it: that is shown too.
  answers.login = () => {
    throw 'need_totp';
  };
  fireEvent.input(screen.getByLabelText('Код из приложения'), { target: { value: '654321' } });
  fireEvent.click(screen.getByRole('button', { name: 'Войти' }));
  await waitFor(() => expect(screen.getByLabelText('Код из приложения').value).toBe(''));
  expect(screen.getByText('Неверный код')).toBeTruthy();
  expect(screen.getByRole('heading').textContent).toBe('Код из приложения');

  fireEvent.click(screen.getByRole('button', { name: 'Назад' }));
  expect(screen.getByRole('heading').textContent).toBe('Вход');
});

test('an empty server offers the default address; a failure inside the shell reads as a general error', async () => {
  answers.login = () => {
    throw new Error('transport');
  };
  render(<LoginScreen status={status} />);
  fireEvent.click(screen.getByRole('button', { name: 'Другой адрес диска' }));
  expect(screen.getByLabelText('Адрес диска').value).toBe('https://disk.orvella.ru');
  await fillAndSubmit();
  await screen.findByText('Что-то пошло не так');
  expect(calls.at(-1).args.totp).toBeNull();
});

test.each([
  ['no e-mail yet', null, 'Почта'],
  ['the e-mail of the last login', 'me@example.test', 'Пароль'],
])('with %s the first empty field has the focus; "Другой адрес диска" gives it to the address', async (_, email, first) => {
  render(<LoginScreen status={{ ...status, email }} />);
  await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(first)));
  const other = screen.getByRole('button', { name: 'Другой адрес диска' });
  other.focus();
  fireEvent.click(other);
  await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('Адрес диска')));
});
