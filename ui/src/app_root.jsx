// The root view: shows the screen that the last Status calls for.
import { page_commands } from './commands.js';
import { useCoreRecord } from './hooks.js';
import { LoginScreen } from './login_screen.jsx';
import { FolderSetupScreen } from './folder_setup_screen.jsx';
import { MainScreen } from './main_screen.jsx';

export function AppRoot() {
  const status = useCoreRecord(page_commands.state, 'status');
  if (!status) return null;
  if (status.state === 'login') return <LoginScreen status={status} />;
  if (status.state === 'setup' || !status.folder) return <FolderSetupScreen />;
  return <MainScreen status={status} />;
}
