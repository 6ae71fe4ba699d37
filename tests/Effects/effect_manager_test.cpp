// The effect catalogue: listing, the choice by name pattern and map kinds
// with ties decided by storage order, lookups by name, the compiled cache,
// reloading with observers, and the process-wide instance.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "EffectManager.h"
#include "Storage.h"
#include "effects_test_kit.h"

namespace fxtest {
namespace {

// Builds effect XML text with one Texture element per kind inside Condition, kept in the given
// order and with duplicates kept, plus a single technique holding one empty Pass. For example,
// ("Fx", {"Diffuse"}) yields the name Fx, one Diffuse texture and a technique named T.
std::string EffectFile(const std::string& name, const std::vector<std::string>& kinds,
                       const std::string& technique = "T") {
  std::string text = "<Effect>\n  <Name>" + name + "</Name>\n  <Condition>\n";
  for (const std::string& kind : kinds) text += "    <Texture>" + kind + "</Texture>\n";
  return text + "  </Condition>\n  <Technique><Name>" + technique + "</Name><Pass/></Technique>\n</Effect>\n";
}

class EffectManagerTest : public DeviceTest {
 protected:
  // Builds the manager over storage_ only on first use, so a test can fill storage_ before the
  // files are listed. Resetting manager_ makes the next call build a fresh manager that lists the
  // storage again.
  EffectManager& Manager() {
    if (!manager_) manager_ = std::make_unique<EffectManager>(&storage_);
    return *manager_;
  }
  // The first technique's name of the chosen effect, or "none".
  std::string Choose(const std::vector<std::string>& kinds, const std::string& pattern) {
    Effect* effect = Manager().FindEffect(kinds, pattern);
    if (!effect) return "none";
    // Joins the effect name and its first technique's name with "/". An effect with no techniques
    // gives "Name/".
    return effect->GetName() + "/" + (effect->GetTechniqueCount() ? effect->GetTechnique(0)->GetName() : "");
  }
  // The manager is destroyed before the base fixture tears down, so it never outlives the device
  // setup that DeviceTest provides.
  void TearDown() override {
    manager_.reset();
    DeviceTest::TearDown();
  }

  // In-memory files that the manager lists and reads; tests add to, erase from and inspect its
  // files and open members directly.
  ListStorage storage_;
  std::unique_ptr<EffectManager> manager_;
};

TEST_F(EffectManagerTest, TheChoiceMatchesWholeNamesAndKindsAndTheStorageOrderBreaksTies) {
  storage_.Add("b.xml", EffectFile("BasicDiffuseBumpOmni", {"Diffuse", "Bump"}, "FromB"));
  storage_.Add("a.xml", EffectFile("BasicDiffuseBumpOmniBrasmore", {"Bump", "Diffuse"}, "FromA"));
  // The upper-case extension is still listed, while notes.txt below is not: the five entries
  // counted after the loop are a, b, c, d and e.
  storage_.Add("c.XML", EffectFile("BasicDiffuse", {"Diffuse"}));
  storage_.Add("d.xml", EffectFile("BasicDoubled", {"Diffuse", "Diffuse"}));
  storage_.Add("e.xml", EffectFile("BasicEmpty", {}));
  storage_.Add("notes.txt", EffectFile("BasicText", {"Diffuse"}));
  struct Case {
    std::vector<std::string> kinds;
    const char* pattern;
    const char* chosen;
  };
  // Both BasicDiffuseBumpOmni and ...Brasmore fit the first request, and b.xml wins because it was
  // added first. "Basic" and "basicdiffuse" choose nothing because the pattern must match the
  // whole name and case counts. An unparsable pattern such as "Basic[" also chooses nothing.
  const Case cases[] = {
      {{"Diffuse", "Bump"}, "Basic.*", "BasicDiffuseBumpOmni/FromB"},
      {{"Bump", "Diffuse"}, "Basic.*Brasmore", "BasicDiffuseBumpOmniBrasmore/FromA"},
      {{"Diffuse"}, "Basic", "none"},
      {{"Diffuse"}, "Basic.*", "BasicDiffuse/T"},
      {{"Diffuse"}, "basicdiffuse", "none"},
      {{"Diffuse", "Light"}, "Basic.*", "none"},
      {{"Diffuse", "Diffuse"}, "BasicD.*", "BasicDiffuseBumpOmni/FromB"},  // kinds need only occur
      {{"Diffuse", "Bump"}, "BasicDoubled", "none"},
      {{}, "Basic.*", "BasicEmpty/T"},
      {{"Diffuse"}, "Basic[", "none"},
  };
  // The pattern is streamed into the failure message so that a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(Choose(c.kinds, c.pattern), c.chosen) << c.pattern;
  EXPECT_EQ(Manager().GetEntries().size(), 5u);

  // Listed the other way round, the other file wins the same request.
  storage_.files.clear();
  storage_.Add("a.xml", EffectFile("BasicDiffuseBumpOmniBrasmore", {"Bump", "Diffuse"}, "FromA"));
  storage_.Add("b.xml", EffectFile("BasicDiffuseBumpOmni", {"Diffuse", "Bump"}, "FromB"));
  // The old manager kept the first listing; a new one is needed to read the reversed order.
  manager_.reset();
  EXPECT_EQ(Choose({"Diffuse", "Bump"}, "Basic.*"), "BasicDiffuseBumpOmniBrasmore/FromA");
}

TEST_F(EffectManagerTest, AnOverlongEffectNameIsLoggedAndNeverChosen) {
  // "Basic" plus 60000 characters gives the 60005 quoted in the expected log line, far over the
  // 256 limit.
  const std::string longName = "Basic" + std::string(60000, 'x');
  storage_.Add("long.xml", EffectFile(longName, {"Diffuse"}, "Long"));
  // "Basic" plus kMaxEffectNameLength - 5 characters is exactly at the limit, so this effect stays
  // choosable, as the Bump request below checks.
  storage_.Add("limit.xml", EffectFile("Basic" + std::string(kMaxEffectNameLength - 5, 'y'), {"Bump"}, "AtLimit"));
  storage_.Add("short.xml", EffectFile("BasicDiffuse", {"Diffuse"}, "Short"));
  LogWatch log;
  // The long-named effect also fits {"Diffuse"} with "Basic.*" and comes first in storage order,
  // yet the short one is chosen.
  EXPECT_EQ(Choose({"Diffuse"}, "Basic.*"), "BasicDiffuse/Short");
  EXPECT_TRUE(log.Has("Error: effect file long.xml: the effect name is 60005 characters long (at most 256)"))
      << log.Text().substr(0, 300);
  EXPECT_NE(Choose({"Bump"}, "Basic.*"), "none");
  // Lookup by name still reaches the over-long effect even though FindEffect never picks it.
  EXPECT_EQ(Manager().GetEffectByName(longName)->GetTechnique(0)->GetName(), "Long");
}

TEST_F(EffectManagerTest, ASetNameIsPreferredAndNameLookupsTryTheDottedNameFirst) {
  storage_.Add("plain.xml", EffectFile("BasicDiffuse", {"Diffuse"}, "Plain"));
  storage_.Add("set.xml", EffectFile("Winter.BasicDiffuse", {"Diffuse"}, "Winter"));
  storage_.Add("dotted.xml", EffectFile(".Lone", {}, "Dotted"));
  storage_.Add("lone.xml", EffectFile("Lone", {}, "Undotted"));
  EXPECT_EQ(Choose({"Diffuse"}, "Basic.*"), "BasicDiffuse/Plain");
  // With no set name, the dotted form of "Lone" is ".Lone", and that file's effect is returned
  // ahead of the undotted one.
  EXPECT_EQ(Manager().GetEffectByName("Lone")->GetTechnique(0)->GetName(), "Dotted");
  EXPECT_EQ(Manager().GetEffectByName("Missing"), nullptr);

  LogWatch log;
  // The first set name is taken quietly.
  Manager().SetMaterialSetName("Winter");
  EXPECT_FALSE(log.Has("already set"));
  // Once a set name exists, "Winter.BasicDiffuse" is preferred over the plain "BasicDiffuse" for
  // the same request.
  EXPECT_EQ(Choose({"Diffuse"}, "Basic.*"), "Winter.BasicDiffuse/Winter");
  EXPECT_EQ(Manager().GetEffectByName("BasicDiffuse")->GetTechnique(0)->GetName(), "Winter");
  // A second set name logs the warning below, yet GetMaterialSetName still reports the new name.
  Manager().SetMaterialSetName("Summer");
  EXPECT_TRUE(log.Has("EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials "
                      "won't be changed.\n"));
  EXPECT_EQ(Manager().GetMaterialSetName(), "Summer");
}

TEST_F(EffectManagerTest, EntriesKeepTheirBytesAndParseOnlyWhenChosen) {
  storage_.Add("fx.xml", EffectFile("Fx", {"Diffuse"}));
  // The render state name Nope is unknown, so parsing this file produces an error message but
  // still yields an effect.
  storage_.Add("bad.xml", "<Effect><Name>Bad</Name><Technique><Pass><RenderState State=\"Nope\" Value=\"1\"/>"
                          "</Pass></Technique></Effect>");
  storage_.Add("broken.xml", "not xml at all");
  // Even a request that matches nothing makes the manager list every file.
  EXPECT_EQ(Manager().FindEffect({"Nothing"}, ".*"), nullptr);  // lists the files
  EXPECT_TRUE(storage_.open.empty());  // no file stays open
  const auto& entries = Manager().GetEntries();
  ASSERT_EQ(entries.size(), 3u);
  // Entries follow storage order, so entry 0 is fx.xml, and it holds no parsed effect until it is
  // chosen.
  EXPECT_FALSE(entries[0].HasEffect());
  // Entry 2 is broken.xml: its text is not XML, so it has an empty name and no conditions.
  EXPECT_EQ(entries[2].GetEffectName(), "");
  EXPECT_TRUE(entries[2].GetConditions().empty());

  // The storage may lose the file (an unmounted folder): the entry still has it.
  storage_.files.erase(storage_.files.begin());
  // fx.xml is no longer in storage, but its entry still holds the bytes it read at listing, so the
  // effect loads anyway.
  Effect* fx = Manager().FindEffect({"Diffuse"}, "Fx");
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->GetTechniqueCount(), 1);
  EXPECT_EQ(fx->GetFile(), "fx.xml");
  // "F." also matches "Fx" in full, and the same pointer comes back, so the effect was parsed only
  // once.
  EXPECT_EQ(Manager().FindEffect({"Diffuse"}, "F."), fx);  // loaded once

  LogWatch log;
  Effect* bad = Manager().FindEffect({}, "Bad");
  ASSERT_NE(bad, nullptr);
  EXPECT_TRUE(log.Has("Messages on load effect file bad.xml:\n")) << log.Text();
  EXPECT_TRUE(log.Has("Error: Find: Nope; expected: ")) << log.Text();
  EXPECT_EQ(bad->GetTechniqueCount(), 1);
}

TEST_F(EffectManagerTest, MetaEffectsAreChosenByTheCatalogueConditionAndExpandWithItsLuaState) {
  // A Lua module that the effect's lua block requires; Stage returns a Stage fragment that binds
  // the Diffuse variable as a texture.
  storage_.Add("Lib.lua", "function Stage() return '<Stage><Texture Value=\"Variable:Diffuse\"/></Stage>' end");
  storage_.Add("meta.xml",
               "<Effect>\n<Name>Meta</Name>\n<Condition>\n<Texture>Diffuse</Texture>\n</Condition>\n"
               "<Technique><Name>T</Name><Pass><lua>require('Lib') print(Stage())</lua></Pass></Technique>\n"
               "</Effect>");
  // Found through the condition the catalogue read at listing, even though the parsed effect
  // reports no conditions.
  Effect* meta = Manager().FindEffect({"Diffuse"}, "Meta");
  ASSERT_NE(meta, nullptr);
  EXPECT_TRUE(meta->IsMeta());
  // A meta effect has no techniques until its Lua has been run.
  EXPECT_EQ(meta->GetTechniqueCount(), 0);
  EXPECT_TRUE(meta->GetConditions().empty());  // the file's Condition spans lines

  // The expansion works on a copy, and the check after it shows the catalogue's effect keeps zero
  // techniques.
  Effect copy = *meta;
  MakeMetaEffectWithoutStaticVariables(&copy);
  // Running the Lua produced one technique whose pass holds the single texture from Stage.
  ASSERT_EQ(copy.GetTechniqueCount(), 1);
  EXPECT_EQ(copy.GetTechnique(0)->GetPass(0)->GetTextures().size(), 1u);
  EXPECT_EQ(meta->GetTechniqueCount(), 0);  // the catalogue's effect is untouched
}

TEST_F(EffectManagerTest, TheCompiledCacheKeepsTheLastCopyPerPathAndValues) {
  Effect first, second;
  first.SetName("First");
  second.SetName("Second");
  // Four inserts make three keys: the second insert under (a.xml, SpecularPow 40) replaces the
  // first, while -1 and the empty value list are separate keys.
  Manager().CacheCompiledEffect("a.xml", {{"SpecularPow", 40}}, first);
  Manager().CacheCompiledEffect("a.xml", {{"SpecularPow", 40}}, second);
  Manager().CacheCompiledEffect("a.xml", {{"SpecularPow", -1}}, first);
  Manager().CacheCompiledEffect("a.xml", {}, first);
  EXPECT_EQ(Manager().GetCompiledCacheSize(), 3u);
  // Renaming the local after caching does not change the cached effect, which still reads
  // "Second".
  second.SetName("Changed");
  EXPECT_EQ(Manager().LookupCompiledEffect("a.xml", {{"SpecularPow", 40}})->GetName(), "Second");
  EXPECT_EQ(Manager().LookupCompiledEffect("a.xml", {{"SpecularPow", -1}})->GetName(), "First");
  EXPECT_EQ(Manager().LookupCompiledEffect("b.xml", {{"SpecularPow", 40}}), nullptr);
  // An extra value makes a different key, so there is no partial match.
  EXPECT_EQ(Manager().LookupCompiledEffect("a.xml", {{"SpecularPow", 40}, {"X", 0}}), nullptr);

  // Keys order by path first, then by their value lists, where a shorter prefix sorts first and
  // values compare as signed numbers (-5 before 1).
  const CompiledEffectKey shorter{"a.xml", {{"A", 1}}}, longer{"a.xml", {{"A", 1}, {"B", 0}}};
  EXPECT_TRUE(shorter < longer);
  EXPECT_TRUE((CompiledEffectKey{"a.xml", {{"A", -5}}} < CompiledEffectKey{"a.xml", {{"A", 1}}}));
  EXPECT_TRUE((CompiledEffectKey{"a.xml", {{"Z", 0}}} < CompiledEffectKey{"b.xml", {}}));
}

TEST_F(EffectManagerTest, LoadEffectFileGivesANewEffectEachTime) {
  storage_.Add("fx.xml", EffectFile("Fx", {}));
  storage_.Add("none.xml", "<Other/>");
  // Each call parses the file into a separate Effect; nothing is shared or cached.
  std::shared_ptr<Effect> a = Manager().LoadEffectFile("fx.xml");
  std::shared_ptr<Effect> b = Manager().LoadEffectFile("fx.xml");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetFile(), "fx.xml");
  EXPECT_EQ(a->GetTechniqueCount(), 1);
  // A file without an Effect root gives null.
  EXPECT_EQ(Manager().LoadEffectFile("none.xml"), nullptr);
  // A missing file, by contrast, gives a non-null effect with zero techniques.
  std::shared_ptr<Effect> missing = Manager().LoadEffectFile("missing.xml");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->GetTechniqueCount(), 0);
}

// Records the name of each effect it is told about. Registering with the manager is done by the
// EffectUpdateObserver base, as the observer counts below show.
class RecordingObserver : public EffectUpdateObserver {
 public:
  void OnEffectUpdate(std::shared_ptr<Effect>& effect) override { names.push_back(effect->GetName()); }
  std::vector<std::string> names;
};

TEST_F(EffectManagerTest, ChangedFilesAreReloadedAndObserversTold) {
  TempDir dir;
  // Real files are needed because ReloadChangedFiles works on the disk storage's files, not on
  // ListStorage.
  std::ofstream(dir.Path() + "/fx.xml") << EffectFile("Before", {"Diffuse"});
  std::ofstream(dir.Path() + "/other.xml") << EffectFile("Other", {"Bump"});
  Storage::CDiskStorage disk;
  disk.SetRoot(dir.Path().c_str());

  // Drops any existing process-wide manager, so that GetEffectManager builds one over this disk
  // storage.
  DestroyEffectManager();
  EffectManager* manager = GetEffectManager(&disk);
  {
    RecordingObserver observer;
    // A copied observer registers on its own, which brings the count to two.
    RecordingObserver copy = observer;
    EXPECT_EQ(manager->GetObserverCount(), 2u);
    ASSERT_NE(manager->FindEffect({"Diffuse"}, "Before"), nullptr);
    // A cache entry for fx.xml lets the test check that a reload of that file clears the cache.
    manager->CacheCompiledEffect("fx.xml", {}, Effect());

    LogWatch quiet;
    // No file has changed yet, so there is no log line and no observer call.
    manager->ReloadChangedFiles();
    EXPECT_TRUE(observer.names.empty());
    EXPECT_FALSE(quiet.Has("Update effect file"));

    std::ofstream(dir.Path() + "/fx.xml") << EffectFile("After", {"Diffuse"});
    // Moving the write time an hour ahead makes it differ from the time seen at listing, so this
    // file counts as changed.
    std::filesystem::last_write_time(dir.Path() + "/fx.xml",
                                      std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    LogWatch log;
    manager->ReloadChangedFiles();
    EXPECT_TRUE(log.Has("Update effect file: fx.xml\n")) << log.Text();
    // The unchanged other.xml is not reloaded.
    EXPECT_FALSE(log.Has("other.xml"));
    EXPECT_EQ(observer.names, (std::vector<std::string>{"After"}));
    EXPECT_EQ(copy.names, (std::vector<std::string>{"After"}));
    EXPECT_EQ(manager->GetCompiledCacheSize(), 0u);
    // After the reload the catalogue holds the new name only.
    EXPECT_EQ(manager->FindEffect({"Diffuse"}, "Before"), nullptr);
    ASSERT_NE(manager->FindEffect({"Diffuse"}, "After"), nullptr);
  }
  // Both observers unregistered when they left the scope.
  EXPECT_EQ(manager->GetObserverCount(), 0u);
  DestroyEffectManager();
}

TEST_F(EffectManagerTest, AnObserverOutlivingTheManagerUnregistersFromANewOne) {
  DestroyEffectManager();
  auto observer = std::make_unique<RecordingObserver>();
  // Constructing the observer created a manager to register with, which PeekEffectManager now
  // returns.
  EffectManager* first = PeekEffectManager();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetObserverCount(), 1u);
  DestroyEffectManager();
  // PeekEffectManager does not create a manager itself.
  EXPECT_EQ(PeekEffectManager(), nullptr);
  // Destroying the observer makes a new manager to unregister from, as the next line shows; that
  // manager has no observers.
  observer.reset();
  ASSERT_NE(PeekEffectManager(), nullptr);
  EXPECT_EQ(PeekEffectManager()->GetObserverCount(), 0u);
  // A new manager lists no files until one is first asked for.
  EXPECT_TRUE(PeekEffectManager()->GetEntries().empty());  // nothing listed until asked
  DestroyEffectManager();
}

}  // namespace
}  // namespace fxtest
