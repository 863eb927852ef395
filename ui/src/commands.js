// One wrapper per command of the core, each sending exactly the argument keys the core reads.
import { invoke } from './bridge.js';

export const page_commands = {
  state: () => invoke('state'),
  login: (server, email, password, totp) => invoke('login', { server, email, password, totp: totp || null }),
  defaultFolder: () => invoke('default_folder'),
  setFolder: (folder) => invoke('set_folder', { folder }),
  pause: (paused) => invoke('pause', { paused }),
  syncNow: () => invoke('sync_now'),
  allowMassChange: () => invoke('allow_mass_change'),
  openFolder: () => invoke('open_folder'),
  openWeb: (page) => invoke('open_web', { page: page ?? null }),
  logout: () => invoke('logout'),
  restore: (paths) => invoke('restore', { paths }),
  deleteRemote: (paths) => invoke('delete_remote', { paths }),
  submitFactor: (id, factor, code) => invoke('submit_factor', { id, factor, code }),
  cancelConfirmation: (id) => invoke('cancel_confirmation', { id }),
  updateState: () => invoke('update_state'),
  installUpdate: () => invoke('install_update'),
  backupState: () => invoke('backup_state'),
  backupSuggestions: () => invoke('backup_suggestions'),
  backupAdd: (path, kind, name) => invoke('backup_add', { path, kind, name: name ?? null }),
  backupRemove: (id) => invoke('backup_remove', { id }),
  backupRun: (id) => invoke('backup_run', { id: id ?? null }),
  backupEvery: (id, hours) => invoke('backup_every', { id, hours }),
  backupAllow: (id) => invoke('backup_allow', { id }),
  backupOpen: (id, remote) => invoke('backup_open', { id, remote }),
  safeState: () => invoke('safe_state'),
  safeUnlock: (secret, recovery) => invoke('safe_unlock', { secret, recovery }),
  safeLock: () => invoke('safe_lock'),
  safeList: (folderId) => invoke('safe_list', { folderId: folderId ?? null }),
  safeMkdir: (folderId, name) => invoke('safe_mkdir', { folderId, name }),
  safeRename: (folderId, nodeId, name) => invoke('safe_rename', { folderId, nodeId, name }),
  safeDelete: (nodeIds) => invoke('safe_delete', { nodeIds }),
  safeUpload: (folderId, paths) => invoke('safe_upload', { folderId, paths }),
  safeDownload: (nodeId, name, storedSize, folder) => invoke('safe_download', { nodeId, name, storedSize, folder }),
  safeTransfers: () => invoke('safe_transfers'),
  safeTransferSeen: (id) => invoke('safe_transfer_seen', { id }),
};

// For calls whose failure the page does not show: what changes arrives with the next event.
export function quietly(call) {
  return call.catch(() => {});
}
