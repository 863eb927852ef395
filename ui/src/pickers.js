// The page's native pickers: each opens in a folder that helps rather than in the picker's list
// of recent files. The set-up's opens where the suggested folder lies, the others in the folder
// last chosen in that picker; with no folder given the shell opens the home folder. Used by the
// set-up screen, the backup's add dialog and the Safe browser.
import { pick } from './bridge.js';
import { as_paths } from './format.js';

// "/home/u/Orvella" → "/home/u"; a folder at the top gives "/".
export function parent_folder(path) {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut > 0 ? trimmed.slice(0, cut) : '/';
}

// The folder last chosen in each picker, under the picker's `remember` key, while the page runs:
// a chosen folder itself, or the folder of the first chosen file.
const last_folders = new Map();

// Opens the picker ({directory, multiple, title}) in `folder`, else in the last folder chosen in
// the picker `remember`; resolves with the chosen paths, none when the user cancels or the
// picker fails.
export async function pick_paths(options, { folder, remember } = {}) {
  const start = folder || last_folders.get(remember);
  const paths = as_paths(await pick(start ? { ...options, folder: start } : options).catch(() => null));
  if (remember && paths.length > 0) last_folders.set(remember, options.directory ? paths[0] : parent_folder(paths[0]));
  return paths;
}
