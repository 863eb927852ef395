// Texts the screens build from values: rejections, sizes and Russian plural forms.

export const size_units = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];

// The text to show for a rejected call: the core's text, or a general one for anything else.
export function rejection_text(value) {
  return typeof value === 'string' ? value : 'Что-то пошло не так';
}

// 1536 → "1,5 КБ": one fractional digit below 10, none from 10 on, rounded half away from zero.
export function format_size(bytes) {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < size_units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${bytes} ${size_units[0]}`;
  const number = new Intl.NumberFormat('ru-RU', {
    maximumFractionDigits: value < 10 ? 1 : 0,
    roundingMode: 'halfExpand',
  }).format(value);
  return `${number} ${size_units[unit]}`;
}

// The Russian form for n: 1 файл, 3 файла, 5 файлов, 11 файлов, 21 файл.
export function plural_form(n, one, few, many) {
  const r100 = n % 100;
  const r10 = n % 10;
  if (r100 >= 11 && r100 <= 14) return many;
  if (r10 === 1) return one;
  if (r10 >= 2 && r10 <= 4) return few;
  return many;
}

// The picker's answer as a list of paths: a single path counts as a list of one.
export function as_paths(answer) {
  if (answer == null) return [];
  return Array.isArray(answer) ? answer : [answer];
}
