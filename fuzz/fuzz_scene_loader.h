// The scene loader as the program runs it, for the scene fuzz targets: the
// input bytes served as the pack "brasmore.sss" through the main storage,
// Scene::ParseSceneFile and Scene::Load on the recording device, then a few
// frames of the tree (key-frame playback, mesh morphing) at clock times far
// apart, and the scene deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Graphics/DeviceStateManager.h"
#include "Object.h"
#include "SSSFile.h"
#include "Scene.h"
#include "ScenePack/Scene.pb.h"
#include "Utils/Storage.h"
#include "Utils/Timer.h"
#include "d3d9/recording_device.h"
#include "fuzz_quiet_log.h"
#include "memory_storage.h"

namespace fuzzscene {

struct Setup {
  Setup() {
    QuietProgramLog();
    SetClockMode(1);
    device = bqd3d9::testing::RecordingDevice::Create(800, 600);
    DeviceStateManager::SetInstance(new DeviceStateManager());
    DeviceStateManager::GetInstance()->SetDeviceAndDefaults(device);
    GetMainStorage()->AddStorage(&storage, true);
  }
  bqd3d9::testing::RecordingDevice* device;
  storage_test::MemoryStorage storage;  // the current input as "brasmore.sss"
};

inline void LoadPack(const std::string& bytes) {
  static Setup setup;
  setup.storage.files["brasmore.sss"] = bytes;
  GetGlobalTimer()->SetTime(0.0);
  {
    Scene scene(setup.device);
    scene.ParseSceneFile("brasmore.sss");
    scene.Load("brasmore.sss", nullptr);
    Object* root = scene.GetRootObject();
    root->PlayAnimation(0.0f, 0, 1000000, 1.0f, -1, true, false);
    scene.ForEachObject([](Object* object) {
      if (object->GetType() == Object::kGeomObject)
        static_cast<GeomObject*>(object)->PlayMeshAnimation(0.0f, 1.0e6f, 1.0f, 0.0f);
    });
    for (double t : {0.0, 0.016, 0.1, 0.5, 1.7, 33.3, 1.0e4}) {
      GetGlobalTimer()->SetTime(t);
      root->UpdateHierarchy();
    }
    root->StopAnimation(true, true);
  }
  setup.device->ClearCalls();
}

// A pack holding one message of the given kind, parsed from the input as far
// as it goes (required fields may be missing: the loader's checks see it).
template <class Message>
std::string PackWith(const uint8_t* data, size_t size, Message* (ScenePack::Scene::*add)()) {
  ScenePack::Scene pack;
  Message* message = (pack.*add)();
  if (!message->ParsePartialFromArray(data, static_cast<int>(size))) return std::string();
  return pack.SerializePartialAsString();
}

}  // namespace fuzzscene
