// A named value that effect passes read when they are applied.
//
// A variable holds one of a DWORD, a vector, a matrix, a texture (not owned)
// or a caller-owned array of matrices or vectors; its type is fixed by the
// first typed write, and a later write of another type is ignored. The array
// writes always succeed: they take the pointer, set the type and clamp the
// count to the capacity (the size of the shader constant that uses it).
//
// Variables are created through shared pointers: every pass entry that names
// a variable shares it with the technique.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <string>

enum EffectVariableType : int32_t {
  TVUndefined = 0,
  TVDWORD = 1,
  TVVector = 2,
  TVMatrix = 3,
  TVTexture = 4,
  TVMatrixArray = 5,
  TVVectorArray = 6,
};

class EffectVariable {
 public:
  // name: what passes and materials find it by; text: the effect it belongs
  // to. Messages show the pair as "[text: name]".
  EffectVariable(const std::string& name, const std::string& text);

  // Typed writes: the first fixes the type, one of another type is ignored.
  void SetDWORD(uint32_t value);
  void SetVector(const float value[4]);
  void SetMatrix(const float value[16]);
  void SetTexture(IDirect3DBaseTexture9* texture);
  // The array writes set their type whatever it was and keep at most
  // GetArrayCapacity() elements (logging when given more).
  void SetMatrixArray(const D3DXMATRIX* matrices, uint32_t count);
  void SetVectorArray(const D3DXVECTOR4* vectors, uint32_t count);

  uint32_t GetDWORD() const { return m_dwValue; }
  const D3DXVECTOR4& GetVector() const { return m_Vector; }
  const D3DXMATRIX& GetMatrix() const { return m_Matrix; }
  IDirect3DBaseTexture9* GetTexture() const { return m_pTexture; }
  EffectVariableType GetType() const { return m_Type; }
  std::string GetName() const { return m_strName; }
  const std::string& GetText() const { return m_strText; }
  void SetText(const std::string& text) { m_strText = text; }
  const D3DXMATRIX* GetMatrixArray() const { return m_pMatrixArray; }
  uint32_t GetMatrixCount() const { return m_nMatrixCount; }
  const D3DXVECTOR4* GetVectorArray() const { return m_pVectorArray; }
  uint32_t GetVectorCount() const { return m_nVectorCount; }
  uint32_t GetArrayCapacity() const { return m_nArrayCapacity; }
  void SetArrayCapacity(uint32_t capacity) { m_nArrayCapacity = capacity; }

  // Writes the value to the log by type.
  void Print() const;

 private:
  friend class Pass;  // private copies keep every field but their own name

  uint32_t m_dwValue = 0;
  D3DXVECTOR4 m_Vector;
  D3DXMATRIX m_Matrix;
  IDirect3DBaseTexture9* m_pTexture = nullptr;
  EffectVariableType m_Type = TVUndefined;
  std::string m_strName;
  std::string m_strText;
  const D3DXMATRIX* m_pMatrixArray = nullptr;
  uint32_t m_nMatrixCount = 0;
  const D3DXVECTOR4* m_pVectorArray = nullptr;
  uint32_t m_nVectorCount = 0;
  uint32_t m_nArrayCapacity = 0;
};
