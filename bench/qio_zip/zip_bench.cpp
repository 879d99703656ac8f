// The zip mount: append-then-remove cycles on a 100-entry archive, indexing
// a 10,000-entry archive, extraction of a stored against a deflated entry,
// and opening every entry of archives of large and of many small entries.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_zip.h"
#include "qio/stream.h"

namespace {

struct Entry {
  std::string name;
  std::string data;  // as stored in the archive
  uint32_t crc = 0;
  uint32_t size = 0;  // uncompressed
  bool deflated = false;
};

Entry stored(std::string name, std::string bytes) {
  Entry e{std::move(name), std::move(bytes)};
  e.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
  e.size = uint32_t(e.data.size());
  return e;
}

Entry deflated(std::string name, const std::string& bytes) {
  Entry e = stored(std::move(name), bytes);
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  e.data.resize(deflateBound(&z, uLong(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = uInt(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(e.data.data());
  z.avail_out = uInt(e.data.size());
  deflate(&z, Z_FINISH);
  e.data.resize(z.total_out);
  deflateEnd(&z);
  e.deflated = true;
  return e;
}

// Writes the archive laid out as the mount writes its own.
void write_archive(const std::string& path, const std::vector<Entry>& entries) {
  std::string out, directory;
  for (const Entry& e : entries) {
    qio::Zip_Local_File_Header l;
    l.method = e.deflated ? qio::ZIP_DEFLATED : qio::ZIP_STORED;
    l.crc32 = e.crc;
    l.compressed_size = uint32_t(e.data.size());
    l.uncompressed_size = e.size;
    l.name_length = uint16_t(e.name.size());
    qio::Zip_Central_File_Header c;
    c.method = l.method;
    c.crc32 = l.crc32;
    c.compressed_size = l.compressed_size;
    c.uncompressed_size = l.uncompressed_size;
    c.name_length = l.name_length;
    c.local_header_offset = uint32_t(out.size());
    char raw[46];
    qio::zip_encode(l, reinterpret_cast<uint8_t*>(raw));
    out.append(raw, 30).append(e.name).append(e.data);
    qio::zip_encode(c, reinterpret_cast<uint8_t*>(raw));
    directory.append(raw, 46).append(e.name);
  }
  qio::Zip_End_Of_Central_Directory end;
  end.disk_records = end.total_records = uint16_t(entries.size());
  end.directory_size = uint32_t(directory.size());
  end.directory_offset = uint32_t(out.size());
  char raw[22];
  qio::zip_encode(end, reinterpret_cast<uint8_t*>(raw));
  out += directory;
  out.append(raw, 22);
  std::ofstream(path, std::ios::binary) << out;
}

struct Host {
  qio::Context ctx;
  std::filesystem::path dir;
  Host() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qio_zip_bench_XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ctx.sys_mount = qio::mount(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  }
  ~Host() {
    while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
    std::filesystem::remove_all(dir);
  }
  qio::Mount* mount_zip(const std::string& path) {
    return qio::mount(&ctx, "z", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::zip_kind,
                      qio::Mount_Request{{qio::File_Flag::READ, qio::File_Flag::WRITE}, path});
  }
};

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + i / 4096) % 61 + 'A');
  return s;
}

// One append of a 4 KiB file and its removal again.
void BM_AppendRemoveCycle(benchmark::State& state) {
  Host host;
  std::vector<Entry> entries;
  for (int i = 0; i < 100; ++i) entries.push_back(stored("entry" + std::to_string(i), pattern(4096)));
  const std::string path = (host.dir / "cycle.zip").string();
  write_archive(path, entries);
  qio::Mount* m = host.mount_zip(path);
  const std::string bytes = pattern(4096);
  for (auto _ : state) {
    qio::Stream* s = qio::stream_open_file_on(&host.ctx, m, "extra", {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
    qio::stream_write(s, bytes.data(), bytes.size());
    qio::stream_close(s);
    qio::mount_private(m)->lock.lock();
    bool removed = qio::call_remove(m, "extra");
    qio::mount_private(m)->lock.unlock();
    if (!removed) {
      state.SkipWithError("remove failed");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AppendRemoveCycle)->Iterations(1000)->Unit(benchmark::kMillisecond);

// Mounting (reading the central directory into the index) and unmounting.
void BM_Index10000(benchmark::State& state) {
  Host host;
  std::vector<Entry> entries;
  for (int i = 0; i < 10000; ++i)
    entries.push_back(stored("dir" + std::to_string(i / 100) + "/file" + std::to_string(i), ""));
  const std::string path = (host.dir / "index.zip").string();
  write_archive(path, entries);
  for (auto _ : state) {
    qio::Mount* m = host.mount_zip(path);
    if (!m) {
      state.SkipWithError("mount failed");
      return;
    }
    qio::unmount(&host.ctx, m);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_Index10000)->Unit(benchmark::kMillisecond);

// Opening a 16 MiB entry for reading extracts it into its private copy.
void BM_Extract(benchmark::State& state) {
  constexpr size_t SIZE = 16 << 20;
  Host host;
  const std::string bytes = pattern(SIZE);
  const std::string path = (host.dir / "extract.zip").string();
  write_archive(path, {state.range(0) ? deflated("big", bytes) : stored("big", bytes)});
  qio::Mount* m = host.mount_zip(path);
  for (auto _ : state) {
    qio::Stream* s = qio::stream_open_file_on(&host.ctx, m, "big", {qio::Stream_Flag::READ});
    if (!s) {
      state.SkipWithError("open failed");
      return;
    }
    qio::stream_close(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
  state.SetLabel(state.range(0) ? "deflated" : "stored");
}
BENCHMARK(BM_Extract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time of a shell command, or -1 when it failed.
double command_seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds_since(start);
}

// The mount against a reference tool, in interleaved rounds whose order
// alternates, after one warm-up round of each: the time reported is the
// mount's, `<reference>_ms` the reference's mean and `ratio` the mount's time
// over the reference's. Each arm gives its seconds, or -1 when it failed.
void interleaved_with_reference(benchmark::State& state, const std::function<double()>& mount,
                                const std::function<double()>& reference, const std::string& reference_name) {
  if (mount() < 0 || reference() < 0) {
    state.SkipWithError("the warm-up round failed");
    return;
  }
  double mount_total = 0, reference_total = 0;
  int rounds = 0;
  for (auto _ : state) {
    double mounted = 0, referenced = 0;
    if (rounds % 2 == 0) {
      mounted = mount();
      referenced = reference();
    } else {
      referenced = reference();
      mounted = mount();
    }
    if (mounted < 0 || referenced < 0) {
      state.SkipWithError("a round failed");
      return;
    }
    state.SetIterationTime(mounted);
    mount_total += mounted;
    reference_total += referenced;
    ++rounds;
  }
  state.counters[reference_name + "_ms"] = reference_total / rounds * 1e3;
  state.counters["ratio"] = mount_total / reference_total;
}

// A 200 MB deflated archive of eight entries (bytes of 4-bit entropy, which
// deflate to about half), made once by Python's zipfile.
std::string large_archive() {
  const std::string path = (std::filesystem::temp_directory_path() / "flamelux_bench_200mb.zip").string();
  if (std::filesystem::exists(path)) return path;
  const std::string script =
      "/usr/bin/python3 -c \"import os, zipfile\n"
      "table = bytes(b % 16 + 65 for b in range(256))\n"
      "z = zipfile.ZipFile('" + path + ".part', 'w', zipfile.ZIP_DEFLATED)\n"
      "for i in range(8): z.writestr('entry%d.bin' % i, os.urandom(25 << 20).translate(table))\n"
      "z.close()\nos.rename('" + path + ".part', '" + path + "')\"";
  return std::system(script.c_str()) == 0 ? path : std::string();
}

// Every entry of the large archive read whole through the mount (each open
// extracts the entry and checks its CRC-32), against Info-ZIP's `unzip -p`
// of the same archive into /dev/null (which checks the CRC-32 too). The two
// arms run in interleaved rounds, their order alternating, after one warm-up
// round of each; the time reported is the mount's, `unzip_p_ms` the
// reference's mean and `ratio` the mount's time over the reference's.
void BM_ExtractLargeArchive(benchmark::State& state) {
  const std::string path = large_archive();
  if (path.empty()) {
    state.SkipWithError("python3 could not make the archive");
    return;
  }
  Host host;
  std::vector<uint8_t> buffer(1 << 20);
  auto through_mount = [&]() -> double {
    auto start = std::chrono::steady_clock::now();
    qio::Mount* m = host.mount_zip(path);
    if (!m) return -1;
    for (int i = 0; i < 8; ++i) {
      qio::Stream* s = qio::stream_open_file_on(&host.ctx, m, "entry" + std::to_string(i) + ".bin", {qio::Stream_Flag::READ});
      if (!s) return -1;
      uint64_t at = 0;
      for (uint64_t n; (n = qio::stream_read_at(s, buffer.data(), buffer.size(), at)) > 0;) at += n;
      qio::stream_close(s);
    }
    qio::unmount(&host.ctx, m);
    return seconds_since(start);
  };
  const std::string command = "unzip -p '" + path + "' > /dev/null";
  interleaved_with_reference(state, through_mount, [&] { return command_seconds(command); }, "unzip_p");
  state.SetLabel("zip mount, interleaved with unzip -p");
}
BENCHMARK(BM_ExtractLargeArchive)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// 70,000 one-byte entries (argument 1: deflated), made once by Python's
// zipfile (zip64 records for the count).
std::string small_entries_archive(bool deflated) {
  const std::string path =
      (std::filesystem::temp_directory_path() / (deflated ? "flamelux_bench_70k_deflated.zip" : "flamelux_bench_70k.zip"))
          .string();
  if (std::filesystem::exists(path)) return path;
  const std::string script = std::string("/usr/bin/python3 -c \"import os, zipfile\n") + "z = zipfile.ZipFile('" +
                             path + ".part', 'w', zipfile." + (deflated ? "ZIP_DEFLATED" : "ZIP_STORED") +
                             ")\nfor i in range(70000): z.writestr('e%d' % i, bytes([i % 256]))\n"
                             "z.close()\nos.rename('" + path + ".part', '" + path + "')\"";
  return std::system(script.c_str()) == 0 ? path : std::string();
}

// Every entry of the small-entries archive opened for reading and read
// through the mount, against Python's zipfile reading every entry of the
// same archive (`ZipFile.read`, which checks the CRC-32 as the open does);
// interleaved rounds after a warm-up of each, as above. `zipfile_ms` is the
// reference's mean (its interpreter's start included) and `ratio` the
// mount's time over it.
void BM_OpenSmallEntries(benchmark::State& state) {
  const bool deflated = state.range(0) != 0;
  const std::string path = small_entries_archive(deflated);
  if (path.empty()) {
    state.SkipWithError("python3 could not make the archive");
    return;
  }
  Host host;
  auto through_mount = [&]() -> double {
    auto start = std::chrono::steady_clock::now();
    qio::Mount* m = host.mount_zip(path);
    if (!m) return -1;
    for (int i = 0; i < 70000; ++i) {
      qio::Stream* s = qio::stream_open_file_on(&host.ctx, m, "e" + std::to_string(i), {qio::Stream_Flag::READ});
      if (!s) return -1;
      uint8_t byte = 0;
      const bool read = qio::stream_read_at(s, &byte, 1, 0) == 1 && byte == uint8_t(i % 256);
      qio::stream_close(s);
      if (!read) return -1;
    }
    qio::unmount(&host.ctx, m);
    return seconds_since(start);
  };
  const std::string command = "/usr/bin/python3 -c \"import zipfile\nz = zipfile.ZipFile('" + path +
                              "')\nfor n in z.namelist(): z.read(n)\"";
  interleaved_with_reference(state, through_mount, [&] { return command_seconds(command); }, "zipfile");
  state.SetLabel(deflated ? "deflated, interleaved with zipfile" : "stored, interleaved with zipfile");
}
BENCHMARK(BM_OpenSmallEntries)->Arg(0)->Arg(1)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
