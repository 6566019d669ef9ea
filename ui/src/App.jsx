import { Workspace } from './components/Workspace.jsx';
import './components/page.css';

// The page has one top-level view: the workspace, with the update banner,
// the editor and the bulk panel inside it.
export function App() {
  return <Workspace />;
}
