// The shell's native pickers: the page sends no path, the shell hands the
// choice to the runtime and replies with it (null when cancelled).

import { invokeShell } from '../bridge';

const pick = (command: 'pick_workspace' | 'pick_model_file' | 'pick_models_dir') => invokeShell(command);

export const pickWorkspace = () => pick('pick_workspace');
export const pickModelFile = () => pick('pick_model_file');
export const pickModelsDir = () => pick('pick_models_dir');
