// The "sys" kind: the host file system through POSIX calls. Stateless; each
// open file is a heap cell holding its descriptor. Every descriptor is
// close-on-exec, so none leaks into programs the application starts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qio/kinds.h"
#include "qts/runtime.h"

namespace qio {

bool g_sys_list_without_types = false;
Sys_Fault g_sys_fault;
Sys_File_System g_sys_file_system = Sys_File_System::ACTUAL;

namespace {

constexpr long PROC_SUPER_MAGIC = 0x9FA0;

// A NUL-terminated copy in the temporary allocator.
const char* cstr(std::string_view path) { return temp_copy(path).data(); }

File* file_of(int fd) {
  int* cell = new (std::nothrow) int(fd);
  return reinterpret_cast<File*>(cell);
}

int fd_of(File* f) { return *reinterpret_cast<int*>(f); }

thread_local int g_host_error = 0;

// Keeps the reason of a failed call for whoever reports the failure.
void note_error(int error) {
  if (error != 0) g_host_error = error;
}

// A file that cannot be created because its directory is missing: the
// directory could not be made either, for the reason the nearest existing
// ancestor gives (a read-only file system, no permission), which says more
// than "no such file".
int missing_directory_reason(std::string_view path) {
  std::string dir(path);
  for (size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0; slash = dir.rfind('/')) {
    dir.resize(slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    struct statvfs fs;
    if (::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return EROFS;
    if (::access(dir.c_str(), W_OK) != 0) return errno;
    break;
  }
  return ENOENT;
}

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool is_directory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool sys_init(Context*, const Mount_Request&, void** out) {
  *out = nullptr;
  return true;
}

void sys_fini(Context*, void*) {}

bool sys_open(Mount*, std::string_view path, File_Flags flags, File** out) {
  bool r = flags.has(File_Flag::READ), w = flags.has(File_Flag::WRITE), c = flags.has(File_Flag::CREATE);
  int oflags = 0;
  if (r && !w && !c) oflags = O_RDONLY;
  else if (!r && w && !c) oflags = O_WRONLY;
  else if (r && w && !c) oflags = O_RDWR;
  else if (!r && w && c) oflags = O_WRONLY | O_CREAT | O_TRUNC;
  else if (r && w && c) oflags = O_RDWR | O_CREAT | O_TRUNC;
  else return false;
  // A file that several processes add to (the day's log) is appended to by
  // the system: every write lands at the end as it then is, whatever this
  // process last saw, so no process writes over another's lines. Creating it
  // must then not empty what another process has just written.
  if (w && flags.has(File_Flag::APPEND)) {
    oflags |= O_APPEND;
    oflags &= ~O_TRUNC;
  }
  int fd = ::open(cstr(path), oflags | O_CLOEXEC, 0666);
  if (fd < 0) {
    note_error(errno == ENOENT && c ? missing_directory_reason(path) : errno);
    return false;
  }
  File* f = file_of(fd);
  if (!f) {
    ::close(fd);
    return false;
  }
  *out = f;
  return true;
}

bool sys_close(Mount*, File* f) {
  if (::close(fd_of(f)) != 0) note_error(errno);
  delete reinterpret_cast<int*>(f);
  return true;
}

uint64_t sys_read_at(Mount*, File* f, void* dst, uint64_t size, uint64_t offset) {
  if (size == 0) return 0;
  ssize_t n = ::pread(fd_of(f), dst, std::min<uint64_t>(size, SSIZE_MAX), off_t(offset));
  return n > 0 ? uint64_t(n) : 0;
}

// The seam's failure of a call of this kind, if one is set: true with errno set.
bool faulted(Sys_Fault_Call call) {
  if (g_sys_fault.call != call) return false;
  errno = g_sys_fault.error;
  return true;
}

uint64_t sys_write_at(Mount*, File* f, const void* src, uint64_t size, uint64_t offset) {
  if (size == 0) return 0;
  if (offset + size > g_sys_fault.after && faulted(Sys_Fault_Call::WRITE)) {
    note_error(errno);
    return 0;
  }
  ssize_t n = ::pwrite(fd_of(f), src, std::min<uint64_t>(size, SSIZE_MAX), off_t(offset));
  if (n < 0) note_error(errno);
  return n > 0 ? uint64_t(n) : 0;
}

bool sys_stat(Mount*, File* f, uint64_t* out) {
  struct statfs fs;
  if (::fstatfs(fd_of(f), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) return false;  // no usable size
  struct stat st;
  if (::fstat(fd_of(f), &st) != 0) return false;
  *out = uint64_t(st.st_size);
  return true;
}

bool sys_truncate(Mount*, File* f, uint64_t size) {
  if (::ftruncate(fd_of(f), off_t(size)) == 0) return true;
  note_error(errno);
  return false;
}
bool sys_flush(Mount*, File* f) {
  if (!faulted(Sys_Fault_Call::FLUSH) && ::fsync(fd_of(f)) == 0) return true;
  note_error(errno);
  return false;
}
bool sys_ready(Mount*, File*) { return true; }
void sys_reset(Mount*, File*) {}
bool sys_remove(Mount*, std::string_view path) { return ::remove(cstr(path)) == 0; }
bool sys_rename(Mount*, std::string_view a, std::string_view b) {
  return !faulted(Sys_Fault_Call::RENAME) && ::rename(cstr(a), cstr(b)) == 0;
}
bool sys_rmdir(Mount*, std::string_view path) { return ::rmdir(cstr(path)) == 0; }

bool sys_list(Mount*, std::string_view path, std::vector<Ent>* out) {
  out->clear();
  DIR* dir = ::opendir(cstr(path));
  if (!dir) return false;
  int dfd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    unsigned char type = e->d_type;
    if (g_sys_list_without_types) type = DT_UNKNOWN;
    struct stat st;
    bool have_stat = false;
    // File systems that report no types still list their files and folders;
    // the entry itself is examined, so links stay out.
    if (type == DT_UNKNOWN) {
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = DT_UNKNOWN;
      if (S_ISREG(st.st_mode)) type = DT_REG;
      if (S_ISDIR(st.st_mode)) type = DT_DIR;
    }
    if (type == DT_REG) {
      Ent ent{std::string(name), Ent_Kind::FILE, 0, 0};
      if (have_stat || ::fstatat(dfd, e->d_name, &st, 0) == 0) {
        ent.mtime = nanoseconds(st.st_mtim);
        ent.atime = nanoseconds(st.st_atim);
      }
      out->push_back(std::move(ent));
    } else if (type == DT_DIR && name != "." && name != "..") {
      out->push_back(Ent{std::string(name), Ent_Kind::DIRECTORY, 0, 0});
    }
  }
  ::closedir(dir);
  return true;
}

bool sys_mkdir(Mount*, std::string_view path) {
  const char* p = cstr(path);
  if (::mkdir(p, 0777) == 0) return true;
  return errno == EEXIST && is_directory(p);
}

bool sys_query(Mount*, std::string_view path, Ent_Kind* out) {
  struct stat st;
  if (::stat(cstr(path), &st) != 0) {
    *out = Ent_Kind::FILE;
    return false;
  }
  *out = S_ISDIR(st.st_mode) ? Ent_Kind::DIRECTORY : Ent_Kind::FILE;
  return true;
}

bool sys_abspath(Mount*, std::string_view path, std::string* out) {
  char* real = ::realpath(cstr(path), nullptr);
  if (!real) {
    out->clear();
    return false;
  }
  out->assign(real);
  ::free(real);
  return true;
}

}  // namespace

int host_error() { return g_host_error; }
void clear_host_error() { g_host_error = 0; }
void note_host_error(int error) { note_error(error); }

const Mount_Operations sys_kind{
    .name = "sys",
    .init = sys_init,
    .fini = sys_fini,
    .open = sys_open,
    .close = sys_close,
    .read_at = sys_read_at,
    .write_at = sys_write_at,
    .stat = sys_stat,
    .truncate = sys_truncate,
    .flush = sys_flush,
    .ready = sys_ready,
    .reset = sys_reset,
    .remove = sys_remove,
    .rename = sys_rename,
    .list = sys_list,
    .mkdir = sys_mkdir,
    .rmdir = sys_rmdir,
    .query = sys_query,
    .abspath = sys_abspath,
};

bool sys_create_private(std::string_view path, File** out_file, int* out_errno) {
  int fd = ::open(cstr(path), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *out_errno = errno;
    return false;
  }
  File* f = file_of(fd);
  if (!f) {
    ::close(fd);
    ::unlink(cstr(path));
    *out_errno = ENOMEM;
    return false;
  }
  *out_file = f;
  return true;
}

int sys_descriptor(File* file) { return fd_of(file); }

int sys_lock(int fd, int operation) {
  const int error = faulted(Sys_Fault_Call::LOCK) ? errno : ::flock(fd, operation) == 0 ? 0 : errno;
  // File systems say "no locks here" in more than one way (NFS without its
  // lock service, FUSE): one answer for all of them.
  return error == EOPNOTSUPP || error == ENOTSUP ? ENOLCK : error;
}

int sys_link(const char* from, const char* to) {
  if (faulted(Sys_Fault_Call::LINK)) return errno;
  return ::link(from, to) == 0 ? 0 : errno;
}

bool sys_shared_file_system(int fd) {
  if (g_sys_file_system != Sys_File_System::ACTUAL) return g_sys_file_system == Sys_File_System::SHARED;
  // The f_type of the kinds that only this machine reaches.
  static constexpr uint32_t LOCAL_KINDS[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0xCA451A4E,  // bcachefs
      0x52654973,  // reiserfs
      0x3153464A,  // jfs
      0x3434,      // nilfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0x794C7630,  // overlayfs
      0x4D44,      // vfat, msdos
      0x2011BAB0,  // exfat
      0x5346544E,  // ntfs
      0x7366746E,  // ntfs3
      0x482B,      // hfs+
      0x9660,      // iso9660
      0x15013346,  // udf
      0x73717368,  // squashfs
      0x9FA0,      // proc
  };
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  const auto kind = uint32_t(fs.f_type);
  for (const uint32_t local : LOCAL_KINDS)
    if (kind == local) return false;
  return true;
}

}  // namespace qio
