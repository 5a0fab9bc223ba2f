#pragma once
// The small records some runtime methods answer, so that the page's
// contract is written from the same fields the replies are.

#include <string>

#include "zqv-core/json/record.hpp"

namespace zqv::runtime {

// "addModel": the new model's id.
struct AddedModel {
  std::string id;
};
inline json::Fields<AddedModel> describe(json::Tag<AddedModel>) {
  return json::Fields<AddedModel>("AddedModel").req("id", &AddedModel::id);
}

// "htmlFile": the page's text.
struct HtmlFile {
  std::string html;
};
inline json::Fields<HtmlFile> describe(json::Tag<HtmlFile>) {
  return json::Fields<HtmlFile>("HtmlFile").req("html", &HtmlFile::html);
}

// "mediaFile", "mediaThumb": a data URL of the picture.
struct FileUrl {
  std::string url;
};
inline json::Fields<FileUrl> describe(json::Tag<FileUrl>) {
  return json::Fields<FileUrl>("FileUrl").req("url", &FileUrl::url);
}

// "saveAttachment": where the file went, with forward slashes.
struct SavedFile {
  std::string path;
};
inline json::Fields<SavedFile> describe(json::Tag<SavedFile>) {
  return json::Fields<SavedFile>("SavedFile").req("path", &SavedFile::path);
}

// "prepareAddonSignIn": whether the add-on's server was registered anew.
struct SignInPrepared {
  bool changed = false;
};
inline json::Fields<SignInPrepared> describe(json::Tag<SignInPrepared>) {
  return json::Fields<SignInPrepared>("SignInPrepared").req("changed", &SignInPrepared::changed);
}

}  // namespace zqv::runtime
