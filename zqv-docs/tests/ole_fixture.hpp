/*
 * Lays out a compound file in memory and returns its bytes. Stream data is cut into sectors first,
 * because the directory entries need the start sectors; the directory is then stored as one more
 * chain, and the FAT and header are filled in last, when every position is known. There is a
 * single FAT sector with 128 entries, so the FAT, streams and directory together must fit in 128
 * sectors, or 65,536 bytes.
 */
#pragma once
// A small compound-file writer for tests: 512-byte sectors, every stream in
// the FAT (mini cutoff 0), streams as children of the root, or of a storage
// for a name like "BodyText/Section0".

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zqv::docs::test {

// Writes little-endian in place and does not grow the string, so the caller must have sized it to
// hold the bytes. The same goes for put_u32.
inline void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The name is split at its first slash only, so storages go one level deep. The part stored in an
// entry must stay within 31 characters, to fit its 64-byte field with the terminator.
struct OleStream {
  std::string name;  // ASCII
  std::string bytes;
};

inline std::string make_compound_file(const std::vector<OleStream>& streams, std::uint32_t mini_cutoff = 0) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;
  std::vector<std::string> sectors;  // sector 0 is the FAT
  std::vector<std::uint32_t> fat{kFatSector};
  // Appends the bytes as consecutive sectors and returns the number of the first, or kEnd for
  // empty data, which takes no sector. The size is read after the push, so it is already the next
  // sector's number. 1200 bytes starting at sector 1 fill sectors 1 to 3, with fat[1] = 2, fat[2]
  // = 3 and fat[3] = kEnd.
  const auto add_chain = [&](const std::string& bytes) -> std::uint32_t {
    if (bytes.empty()) return kEnd;
    const std::uint32_t first = static_cast<std::uint32_t>(sectors.size());
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      std::string sector = bytes.substr(at, 512);
      sector.resize(512, '\0');
      sectors.push_back(sector);
      fat.push_back(at + 512 < bytes.size() ? static_cast<std::uint32_t>(sectors.size()) : kEnd);
    }
    return first;
  };
  // Must come before the first chain: it takes up sector 0, which keeps sector numbers in step
  // with the indexes of fat.
  sectors.emplace_back();  // the FAT, filled last
  std::vector<std::uint32_t> starts;
  for (const OleStream& s : streams) starts.push_back(add_chain(s.bytes));
  // Top-level items in order of first appearance; "Storage/Stream" names
  // make a storage holding its streams.
  struct Item {
    std::string name;
    std::vector<std::size_t> streams;  // indexes into `streams`; one and no storage for a plain stream
    bool storage = false;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::size_t slash = streams[i].name.find('/');
    if (slash == std::string::npos) {
      items.push_back({streams[i].name, {i}, false});
      continue;
    }
    const std::string top = streams[i].name.substr(0, slash);
    // Only storages match, so a plain stream of the same name is not taken for the parent.
    auto it =
        std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.storage && item.name == top; });
    if (it == items.end()) {
      items.push_back({top, {}, true});
      it = items.end() - 1;
    }
    it->streams.push_back(i);
  }
  // The links are indexes into entries, and kFree means no link. Type 5 is the root, 1 a storage
  // and 2 a stream.
  struct Entry {
    std::string name;
    std::uint8_t type;
    std::uint32_t right = kFree, child = kFree, start = kEnd, size = 0;
  };
  std::vector<Entry> entries{{"Root Entry", 5}};
  // Kept apart from the entry order because a storage's children come right after it. With
  // FileHeader, DocInfo and BodyText holding two sections, the top level is 1, 2, 3 and the
  // children are 4 and 5.
  std::vector<std::size_t> top_ids;
  for (const Item& item : items) {
    top_ids.push_back(entries.size());
    if (!item.storage) {
      const std::size_t s = item.streams[0];
      entries.push_back({item.name, 2, kFree, kFree, starts[s], static_cast<std::uint32_t>(streams[s].bytes.size())});
      continue;
    }
    const std::size_t storage_id = entries.size();
    entries.push_back({item.name, 1});
    std::vector<std::size_t> child_ids;
    for (std::size_t s : item.streams) {
      child_ids.push_back(entries.size());
      entries.push_back({streams[s].name.substr(item.name.size() + 1), 2, kFree, kFree, starts[s],
                         static_cast<std::uint32_t>(streams[s].bytes.size())});
    }
    // Siblings form a plain chain of right links in the order given, with no left links, and the
    // parent points to the first one.
    for (std::size_t k = 0; k + 1 < child_ids.size(); ++k)
      entries[child_ids[k]].right = static_cast<std::uint32_t>(child_ids[k + 1]);
    if (!child_ids.empty()) entries[storage_id].child = static_cast<std::uint32_t>(child_ids[0]);
  }
  for (std::size_t k = 0; k + 1 < top_ids.size(); ++k)
    entries[top_ids[k]].right = static_cast<std::uint32_t>(top_ids[k + 1]);
  if (!top_ids.empty()) entries[0].child = static_cast<std::uint32_t>(top_ids[0]);
  std::string directory;
  for (const Entry& en : entries) {
    std::string e(128, '\0');
    for (std::size_t i = 0; i < en.name.size(); ++i) put_u16(e, 2 * i, static_cast<unsigned char>(en.name[i]));
    // The length is in bytes and includes the terminator, so "FileHeader" gives 22.
    put_u16(e, 64, static_cast<std::uint16_t>(2 * (en.name.size() + 1)));
    e[66] = static_cast<char>(en.type);
    put_u32(e, 68, kFree);
    put_u32(e, 72, en.right);
    put_u32(e, 76, en.child);
    put_u32(e, 116, en.start);
    put_u32(e, 120, en.size);
    directory += e;
  }
  const std::uint32_t dir_start = add_chain(directory);
  // Starting from 0xFF bytes leaves every unused slot reading as kFree.
  std::string fat_sector(512, '\xFF');
  for (std::size_t i = 0; i < fat.size() && i < 128; ++i) put_u32(fat_sector, 4 * i, fat[i]);
  sectors[0] = fat_sector;
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put_u16(header, 24, 0x3E);
  put_u16(header, 26, 3);
  put_u16(header, 28, 0xFFFE);
  // Sector sizes are stored as powers of two: 9 stands for 512 bytes and 6 for mini sectors of 64.
  put_u16(header, 30, 9);
  put_u16(header, 32, 6);
  put_u32(header, 44, 1);
  put_u32(header, 48, dir_start);
  // With 0 no stream is short enough for the mini stream. A larger value declares shorter streams
  // to be there, although the root entry has no mini stream to offer.
  put_u32(header, 56, mini_cutoff);
  put_u32(header, 60, kEnd);
  put_u32(header, 68, kEnd);
  // The list of FAT sectors has 109 slots in the header. The first names sector 0 and the rest are
  // free.
  for (int i = 0; i < 109; ++i) put_u32(header, 76 + 4 * i, i == 0 ? 0 : kFree);
  // The header takes the first 512 bytes, so sector n begins at 512 * (n + 1).
  std::string out = header;
  for (const std::string& s : sectors) out += s;
  return out;
}

}  // namespace zqv::docs::test
