import '@fontsource-variable/montserrat';
import './style.css';
import { render } from 'preact';
import { AppRoot } from './app_root.jsx';

render(<AppRoot />, document.getElementById('root'));
