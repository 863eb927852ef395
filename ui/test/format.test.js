import { describe, expect, test } from 'vitest';
import { as_paths, format_size, plural_form, rejection_text } from '../src/format.js';

describe('format_size', () => {
  test.each([
    [0, '0 Б'],
    [1023, '1023 Б'],
    [1024, '1 КБ'],
    [1536, '1,5 КБ'],
    [10188, '9,9 КБ'],
    [10240, '10 КБ'],
    [15974, '16 КБ'],
    [1048576, '1 МБ'],
    [5 * 1024 ** 3 + 512 * 1024 ** 2, '5,5 ГБ'],
    [1024 ** 4, '1 ТБ'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(format_size(bytes)).toBe(text);
  });

  // Four-digit values take the web view's Russian grouping, with or without a blank.
  test('1,048,575 bytes stay in КБ and sizes from 1024 ТБ on stay in ТБ', () => {
    expect(format_size(1048575)).toMatch(/^1\s?024 КБ$/);
    expect(format_size(2048 * 1024 ** 4)).toMatch(/^2\s?048 ТБ$/);
  });

  test('rounds half away from zero', () => {
    expect(format_size(1024 * 1.25)).toBe('1,3 КБ');
    expect(format_size(1024 * 10.5)).toBe('11 КБ');
  });
});

test.each([
  [0, 'many'], [1, 'one'], [2, 'few'], [4, 'few'], [5, 'many'], [11, 'many'], [12, 'many'], [14, 'many'],
  [21, 'one'], [22, 'few'], [101, 'one'], [111, 'many'], [1012, 'many'], [1022, 'few'],
])('plural_form(%d) is the %s form', (n, form) => {
  expect(plural_form(n, 'one', 'few', 'many')).toBe(form);
});

test('rejection_text shows texts and hides anything else', () => {
  expect(rejection_text('Нет связи с сервером')).toBe('Нет связи с сервером');
  for (const value of [new Error('x'), null, undefined, 42, { error: 'x' }]) {
    expect(rejection_text(value)).toBe('Что-то пошло не так');
  }
});

test('as_paths takes one path as a list of one', () => {
  expect(as_paths(null)).toEqual([]);
  expect(as_paths('/a')).toEqual(['/a']);
  expect(as_paths(['/a', '/b'])).toEqual(['/a', '/b']);
});
