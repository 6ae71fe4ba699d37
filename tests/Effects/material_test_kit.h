// Shared pieces of the material tests: effect files in a list storage behind
// a fresh process-wide catalogue, pack materials and images built in code,
// and lights in a light set.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EffectManager.h"
#include "Material.h"
#include "MaterialEffect.h"
#include "Scene/Light.h"
#include "Scene/LightSet.h"
#include "ScenePack/Scene.pb.h"
#include "effects_test_kit.h"

namespace fxtest {

// An uncompressed 32-bit TGA of w x h texels of one colour.
inline std::string SolidTga(int w, int h, D3DCOLOR argb) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = static_cast<char>(w);
  tga[14] = static_cast<char>(h);
  tga[16] = 32;
  tga[17] = 0x28;  // 8 alpha bits, top-left origin
  for (int i = 0; i < w * h; ++i)
    for (int shift : {0, 8, 16, 24}) tga.push_back(static_cast<char>((argb >> shift) & 0xFF));
  return tga;
}

// "<Effect>" with a name, a condition of kinds and the body.
inline std::string EffectText(const std::string& name, const std::vector<std::string>& kinds,
                              const std::string& body) {
  std::string text = "<Effect>\n<Name>" + name + "</Name>\n<Condition>";
  for (const std::string& kind : kinds) text += "<Texture>" + kind + "</Texture>";
  return text + "</Condition>\n" + body + "</Effect>\n";
}

struct PackMap {
  std::string type;
  std::string image;  // "" for none
  int addressModes = 0;
  int texCoord = 0;
};

// The recording device, a catalogue over storage_, and the pack images and
// texture cache map loading uses.
class MaterialTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    DestroyEffectManager();
    GetEffectManager(&storage_);
  }
  void TearDown() override {
    materials_.clear();
    lights_.clear();
    DestroyEffectManager();
    ReleaseNormalizationCubeMap();
    textures_.Clear();
    DeviceTest::TearDown();
  }

  void AddImage(const std::string& name, const std::string& bytes) {
    ScenePack::TextureImage* image = pack_.add_textureimage();
    image->set_name(name);
    image->set_data(bytes);
    images_[name] = image;
  }
  static ScenePack::Material PackMaterial(const std::string& name, const std::vector<PackMap>& maps = {}) {
    ScenePack::Material m;
    m.set_name(name);
    for (auto* color : {m.mutable_diffuse(), m.mutable_ambient(), m.mutable_specular(), m.mutable_emissive()}) {
      color->set_r(1);
      color->set_g(1);
      color->set_b(1);
      color->set_a(1);
    }
    m.set_power(0);
    for (const PackMap& map : maps) {
      ScenePack::TextureMap* t = m.add_texturemap();
      t->set_typename_(map.type);
      t->set_addressmodes(map.addressModes);
      t->set_texcoordchannel(map.texCoord);
      if (!map.image.empty()) t->add_texture(map.image);
    }
    return m;
  }
  Material& Make(const ScenePack::Material& message) {
    materials_.push_back(std::make_unique<Material>(message, images_, SceneLoadContext{dev_, &textures_}));
    return *materials_.back();
  }
  Material& MakeDefault() {
    materials_.push_back(std::make_unique<Material>());
    return *materials_.back();
  }

  // An enabled point light at a position, with a diffuse colour.
  Light& AddLight(const std::string& name, D3DXVECTOR3 position, D3DCOLORVALUE diffuse) {
    ScenePack::Light message;
    message.mutable_object()->set_name(name);
    message.set_type(ScenePack::Light::POINT);
    auto set = [](ScenePack::Color* c, D3DCOLORVALUE v) {
      c->set_r(v.r);
      c->set_g(v.g);
      c->set_b(v.b);
      c->set_a(v.a);
    };
    set(message.mutable_diffuse(), diffuse);
    set(message.mutable_specular(), D3DCOLORVALUE{0, 0, 0, 0});
    set(message.mutable_ambient(), D3DCOLORVALUE{0, 0, 0, 0});
    message.set_attenconst(1);
    message.set_range(1000);
    lights_.push_back(std::make_unique<Light>(message));
    Light& light = *lights_.back();
    light.Enable();
    light.SetLocalPosition(position.x, position.y, position.z);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    light.UpdateTransform(identity);
    return light;
  }

  ListStorage storage_;
  ScenePack::Scene pack_;
  SceneImageIndex images_;
  SceneTextureCache textures_;
  std::vector<std::unique_ptr<Material>> materials_;
  std::vector<std::unique_ptr<Light>> lights_;
};

}  // namespace fxtest
