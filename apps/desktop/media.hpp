#pragma once
// Saving a copy of a picture where the person chooses: `save_picture` for a
// picture of a conversation's folder, `save_media` for one of the Images
// page. The path the page sends is checked before the save dialog opens.

namespace zqv::desktop {

struct Desktop;

// Registers both commands; needs the runtime manager.
void add_media_commands(Desktop& desktop);

}  // namespace zqv::desktop
