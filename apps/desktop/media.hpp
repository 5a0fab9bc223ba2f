#pragma once
// Saving a copy of a picture where the person chooses: `save_picture` for a
// picture of a conversation's folder, `save_media` for one of the Images
// page. The path the page sends is checked before the save dialog opens.

#include <memory>
#include <span>

#include "apps/desktop/commands.hpp"

namespace zqv::runtime {
class Manager;
}

namespace zqv::desktop {

struct Desktop;

// Both commands, and their registration.
std::span<const CommandDeclaration> media_command_list();
void add_media_commands(Desktop& desktop, std::shared_ptr<runtime::Manager> manager);

}  // namespace zqv::desktop
