#pragma once
// The commands that let the person choose a file or folder with the native
// dialog and hand the choice straight to the runtime: `import_skill`,
// `pick_model_file`, `pick_workspace` and `pick_models_dir`. The page never
// sends a path.

#include <memory>
#include <span>

#include "apps/desktop/commands.hpp"

namespace zqv::runtime {
class Manager;
}

namespace zqv::desktop {

struct Desktop;

// The four commands, and their registration.
std::span<const CommandDeclaration> picker_command_list();
void add_picker_commands(Desktop& desktop, std::shared_ptr<runtime::Manager> manager);

}  // namespace zqv::desktop
