// The renderer's process-wide objects: built before main, released from the
// last row to the first with the program log still open for the rows after
// it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <string>

#include "Debug/DebugInfo.h"
#include "Effects/EffectManager.h"
#include "Graphics/BufferManager.h"
#include "Graphics/DeviceStateManager.h"
#include "Graphics/ResourceManager.h"
#include "ProcessObjects.h"
#include "Utils/LanguageTable.h"
#include "Utils/Log.h"
#include "Utils/Storage.h"
#include "Utils/Utils.h"

namespace {

void LogRow(int row) { LogMessage(GetProgramLog(), "releasing row %d\n", row); }

TEST(ProcessObjects, ReleasedFromTheLastRowWithTheLogOpenUntilItsOwnRow) {
  // Built before main: the localisation table and the square-root tables.
  EXPECT_EQ(GetLanguageTable().GetLanguageTag(), "en");
  EXPECT_FLOAT_EQ(FastSqrt(16.0f), 4.0f);

  // First-use objects, created the way the renderer's run creates them.
  DeviceStateManager::GetInstance();
  CBufferManager<IDirect3DVertexBuffer9>::GetInstance();
  GetResourceManager();
  GetEffectManager(GetMainStorage());
  ASSERT_NE(PeekEffectManager(), nullptr);

  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bq-process-objects-" +
                           std::to_string(::getpid()) + ".log";
  ASSERT_TRUE(OpenLogFile(path.c_str()));
  SetProcessObjectReleaseObserver(LogRow);
  ReleaseProcessObjects();
  SetProcessObjectReleaseObserver(nullptr);

  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  const std::string log = text.str();
  // Every row from the last down to the log's own is in the file, in that
  // order; nothing after the log was closed.
  size_t at = 0;
  for (int row : {21, 20, 19, 12, 11, 9}) {
    const size_t found = log.find("releasing row " + std::to_string(row) + "\n", at);
    ASSERT_NE(found, std::string::npos) << "row " << row << " in\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("releasing row 7\n"), std::string::npos) << log;

  EXPECT_EQ(PeekEffectManager(), nullptr);
  EXPECT_EQ(Storage::PeekMainStorage(), nullptr);
  EXPECT_EQ(PeekResourceManager(), nullptr);
  EXPECT_EQ(DeviceStateManager::PeekInstance(), nullptr);
  EXPECT_EQ(CBufferManager<IDirect3DVertexBuffer9>::PeekInstance(), nullptr);
  EXPECT_EQ(PeekDebugInfo(), nullptr);

  // Released objects are skipped when it runs again (as it does at exit).
  ReleaseProcessObjects();
}

}  // namespace
