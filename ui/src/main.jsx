import { render } from 'preact';
import { App } from './App.jsx';
import './style.css';

render(<App />, document.getElementById('app'));
// The static first screen of index.html goes in the same task as the page's
// own render replaces it, so no frame shows both or neither.
const firstScreen = document.getElementById('first-screen');
if (firstScreen) firstScreen.remove();
