import '@fontsource-variable/montserrat';
import './style.css';
import { render } from 'preact';
import { AppRoot } from './app_root.jsx';
import { keep_focus_in_place } from './focus_keeper.js';

keep_focus_in_place();
render(<AppRoot />, document.getElementById('root'));
