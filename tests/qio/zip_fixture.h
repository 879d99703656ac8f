#pragma once
// Zip mounts over archives in the test's folder: archives made by Info-ZIP
// and Python, files moved through the mount by name, and the independent
// readers (unzip, zipinfo, Python's zipfile) that check what the mount wrote.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qio/mount_zip.h"
#include "qio_fixture.h"

namespace qio_test {

class Zip_Test : public Qio {
 protected:
  static constexpr qio::File_Flags RW{qio::File_Flag::READ, qio::File_Flag::WRITE};

  // The reference tools make and check the archives: without them the test
  // is skipped with a message (scripts/setup installs them).
  void SetUp() override;

  // Runs a shell command in the test's folder; its exit status.
  int run(const std::string& command) const;
  // Runs Python code in the test's folder (zipfile, zlib and struct imported).
  int python(const std::string& code) const;

  // Mounts the archive under the label; null when the mount is refused.
  qio::Mount* mount_zip(const std::string& archive, qio::File_Flags flags = RW, std::string_view label = "z");
  qio::Zip* zip(qio::Mount* m) const { return static_cast<qio::Zip*>(qio::mount_private(m)->instance); }

  // Whole files through the mount.
  std::optional<std::string> get(qio::Mount* m, std::string_view name);
  bool put(qio::Mount* m, std::string_view name, std::string_view bytes,
           qio::Stream_Flags flags = {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
  bool remove(qio::Mount* m, std::string_view name);
  bool rename(qio::Mount* m, std::string_view from, std::string_view to);
  // "name" for files and "name/" for directories, in listing order; "<fail>"
  // when the listing fails.
  std::vector<std::string> names(qio::Mount* m, std::string_view dir = "");
  std::vector<qio::Ent> ents(qio::Mount* m, std::string_view dir = "");

  // Appends through the append procedure itself, with a chosen time.
  bool append(qio::Mount* m, std::string_view name, std::string_view bytes, int64_t mtime);

  // Copies the archive to build/test-output/qio/<sample> and checks it with
  // unzip -t, zipinfo -v and Python's zipfile; true when all three pass. The
  // first two call an archive without entries a failure, so an empty one is
  // checked by Python alone.
  bool independent_ok(const std::string& archive, const std::string& sample, bool empty = false) const;

  // Python's listing of an archive's file entries, "name size crc" per entry
  // in directory order, each entry's CRC-32 checked by reading it unless
  // `read` is false; with `contents`, each entry's bytes are also written to
  // contents/<index>. Empty with a failure when Python cannot read the
  // archive.
  std::vector<std::string> python_listing(const std::string& archive, bool contents = false, bool read = true);
  // The lines of a text file of the test's folder.
  std::vector<std::string> lines_of(const std::string& file) const;
  // The same listing from the mount's index, in the order of `names`.
  std::vector<std::string> index_listing(qio::Mount* m, const std::vector<std::string>& names);
};

uint16_t u16(const std::string& bytes, size_t offset);
uint32_t u32(const std::string& bytes, size_t offset);

}  // namespace qio_test
