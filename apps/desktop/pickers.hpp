#pragma once
// The commands that let the person choose a file or folder with the native
// dialog and hand the choice straight to the runtime: `import_skill`,
// `pick_model_file`, `pick_workspace` and `pick_models_dir`. The page never
// sends a path.

namespace zqv::desktop {

struct Desktop;

// Registers the four commands; needs the runtime manager.
void add_picker_commands(Desktop& desktop);

}  // namespace zqv::desktop
