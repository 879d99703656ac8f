#pragma once
// A scripted back end behind the module's SDK facade: files are recognised
// by a first line "FAKEFBX", and each step does what the test's script says.
#include <atomic>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <thread>

#include "context/sdk/facade.h"

namespace fake_sdk {

using namespace fbx::sdk;

struct Script {
  Axis_System axes = Z_UP_RIGHT_HANDED;
  double unit = 1;  // centimetres per unit
  bool fail_import = false;
  int pause_ms = 0;  // inside Import, to let another thread try its turn
  std::atomic<int> converts{0};
  std::atomic<int> managers{0};  // alive
  std::atomic<int> importing{0};
  std::atomic<int> most_importing{0};
};

inline Script script;

constexpr int READER_ID = 7;

class Fake_Scene final : public Scene {
 public:
  Axis_System GetAxisSystem() const override { return axes; }
  double GetSystemUnitScaleFactor() const override { return unit; }
  void ConvertScene(const Axis_System& target) override {
    script.converts += 1;
    axes = target;
  }
  void Destroy() override { delete this; }

  Axis_System axes;
  double unit = 1;
};

class Fake_Importer final : public Importer {
 public:
  bool Initialize(Stream* stream, void*, int, void*) override {
    char head[8] = {};
    stream->Seek(0, 0);
    if (stream->GetReaderID() != READER_ID || stream->Read(head, 8) != 8 || std::memcmp(head, "FAKEFBX\n", 8) != 0) {
      code = 1;
      text = "Unexpected file format";
      return false;
    }
    return true;
  }
  int GetStatusCode() const override { return code; }
  const char* GetStatusErrorString() const override { return text; }
  bool Import(Scene* scene, bool) override {
    const int now = script.importing.fetch_add(1) + 1;
    int most = script.most_importing.load();
    while (now > most && !script.most_importing.compare_exchange_weak(most, now)) {
    }
    if (script.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(script.pause_ms));
    script.importing -= 1;
    if (script.fail_import) {
      code = 2;
      text = "File is corrupted";
      return false;
    }
    auto* s = static_cast<Fake_Scene*>(scene);
    s->axes = script.axes;
    s->unit = script.unit;
    return true;
  }
  void Destroy() override { delete this; }

  int code = 0;
  const char* text = "Success";
};

class Fake_Manager final : public Manager {
 public:
  Fake_Manager() { script.managers += 1; }
  ~Fake_Manager() override { script.managers -= 1; }
  Importer* CreateImporter(const char*) override { return new Fake_Importer; }
  Scene* CreateScene(const char*) override { return new Fake_Scene; }
  int FindReaderIDByExtension(const char* ext) override { return strcasecmp(ext, "fbx") == 0 ? READER_ID : -1; }
  int FindWriterIDByExtension(const char*) override { return -1; }
  void Destroy() override { delete this; }
};

inline Manager* create_manager() { return new Fake_Manager; }
inline const Back_End BACK_END{"fake", create_manager};

}  // namespace fake_sdk
