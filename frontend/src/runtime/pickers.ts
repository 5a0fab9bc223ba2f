// The shell's native pickers: the page sends no path, the shell hands the
// choice to the runtime and replies with it (null when cancelled).

import { invoke } from '../bridge';
import { fromRejection } from '../problem';

async function pick(command: string): Promise<string | null> {
  try {
    return await invoke<string | null>(command);
  } catch (rejection) {
    throw fromRejection(rejection);
  }
}

export const pickWorkspace = () => pick('pick_workspace');
export const pickModelFile = () => pick('pick_model_file');
export const pickModelsDir = () => pick('pick_models_dir');
