#pragma once
// The import module's view of a scene SDK: one abstract member per SDK call
// the module makes, so that a back end (a real SDK, another importer, or a
// scripted fake in tests) can stand behind it. Only the module calls it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fbx::sdk {

// The byte stream an importer reads from; the module's CallbackStream
// implements it over the application's callbacks.
class Stream {
 public:
  enum State { eClosed = 0, eOpen = 1 };
  virtual ~Stream() = default;
  virtual State GetState() = 0;
  virtual bool Open(void* stream_data) = 0;
  virtual bool Close() = 0;
  virtual bool Flush() = 0;
  // The count moved, or 4294967295 when nothing could be moved.
  virtual size_t Write(const void* data, size_t size) = 0;
  virtual size_t Read(void* data, size_t size) const = 0;
  virtual int GetReaderID() const = 0;
  virtual int GetWriterID() const = 0;
  // Origin 0: from the start, 1: from the position, 2: from the end.
  virtual void Seek(int64_t offset, int origin) = 0;
  virtual int64_t GetPosition() const = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int GetError() const = 0;
  virtual void ClearError() = 0;
};

// An axis system: the up and front axes with their signs and the
// handedness. Axes: 0 x, 1 y, 2 z; front: 1 parity even, 2 parity odd.
struct Axis_System {
  int up = 2;
  int up_sign = 1;
  int front = 2;
  int front_sign = -1;
  int coord = 0;  // 0 right-handed, 1 left-handed

  bool operator==(const Axis_System&) const = default;
};

// Z up, front −parity odd, right-handed: the system every scene is converted to.
inline constexpr Axis_System Z_UP_RIGHT_HANDED{2, 1, 2, -1, 0};

class Scene {
 public:
  virtual ~Scene() = default;
  // The scene's global settings.
  virtual Axis_System GetAxisSystem() const = 0;
  // Centimetres per unit of the scene's length unit.
  virtual double GetSystemUnitScaleFactor() const = 0;
  virtual void ConvertScene(const Axis_System& target) = 0;
  virtual void Destroy() = 0;
};

class Importer {
 public:
  virtual ~Importer() = default;
  virtual bool Initialize(Stream* stream, void* stream_data, int file_format, void* io_settings) = 0;
  // The status of the last step: 0 for success, with its text.
  virtual int GetStatusCode() const = 0;
  virtual const char* GetStatusErrorString() const = 0;
  virtual bool Import(Scene* scene, bool non_blocking) = 0;
  virtual void Destroy() = 0;
};

class Manager {
 public:
  virtual ~Manager() = default;
  virtual Importer* CreateImporter(const char* name) = 0;
  virtual Scene* CreateScene(const char* name) = 0;
  // The reader for a file extension, compared without regard to case; −1
  // when there is none.
  virtual int FindReaderIDByExtension(const char* extension) = 0;
  virtual int FindWriterIDByExtension(const char* extension) = 0;
  virtual void Destroy() = 0;
};

// A back end: how the module gets a manager for one import.
struct Back_End {
  std::string_view name;
  Manager* (*create_manager)();
};

}  // namespace fbx::sdk
