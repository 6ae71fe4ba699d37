/*
 * Keeps one effect value per variable and writes it to the program log. The typed setters fix the
 * type on the first write and silently ignore any later write of a different type. The array
 * setters override whatever type was set, store the caller's pointer and clamp the count to the
 * array capacity, logging when asked for more. Print formats the stored value according to that
 * type.
 */
#include "EffectVariable.h"

#include <cstring>

#include "Log.h"

EffectVariable::EffectVariable(const std::string& name, const std::string& text) : m_strName(name), m_strText(text) {
  // Until a matrix is written, GetMatrix returns the identity.
  D3DXMatrixIdentity(&m_Matrix);
}

void EffectVariable::SetDWORD(uint32_t value) {
  // For example, SetDWORD(5) on a new variable makes it TVDWORD, and a later SetVector then
  // changes nothing.
  if (m_Type == TVUndefined) m_Type = TVDWORD;
  if (m_Type == TVDWORD) m_dwValue = value;
}

void EffectVariable::SetVector(const float value[4]) {
  if (m_Type == TVUndefined) m_Type = TVVector;
  if (m_Type == TVVector) m_Vector = D3DXVECTOR4(value);
}

void EffectVariable::SetMatrix(const float value[16]) {
  if (m_Type == TVUndefined) m_Type = TVMatrix;
  if (m_Type == TVMatrix) m_Matrix = D3DXMATRIX(value);
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9* texture) {
  if (m_Type == TVUndefined) m_Type = TVTexture;
  if (m_Type == TVTexture) m_pTexture = texture;
}

void EffectVariable::SetMatrixArray(const D3DXMATRIX* matrices, uint32_t count) {
  // The write still goes ahead after the log: a count of 10 with capacity 8 logs "10 > 8" and
  // keeps 8. With the default capacity of 0, every count clamps to 0.
  if (count > m_nArrayCapacity)
    LogMessage(GetProgramLog(), "Error: constant float4x4 matrix array too big (%u > %u) [%s: %s]\n", count,
               m_nArrayCapacity, m_strText.c_str(), m_strName.c_str());
  // Only the pointer is stored, so the caller's array must stay alive for as long as the variable
  // is read.
  m_pMatrixArray = matrices;
  m_Type = TVMatrixArray;
  m_nMatrixCount = count < m_nArrayCapacity ? count : m_nArrayCapacity;
}

void EffectVariable::SetVectorArray(const D3DXVECTOR4* vectors, uint32_t count) {
  if (count > m_nArrayCapacity)
    LogMessage(GetProgramLog(), "Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", count,
               m_nArrayCapacity, m_strText.c_str(), m_strName.c_str());
  m_pVectorArray = vectors;
  m_Type = TVVectorArray;
  m_nVectorCount = count < m_nArrayCapacity ? count : m_nArrayCapacity;
}

namespace {

// Prints the 16 floats as four rows. The head opens the first row and the indent lines up the
// others. No newline follows the last row.
void PrintMatrix(CLog* log, const char* head, const char* indent, const float* m) {
  LogMessage(log, "%s(%f, %f, %f, %f\n", head, m[0], m[1], m[2], m[3]);
  LogMessage(log, "%s%f, %f, %f, %f\n", indent, m[4], m[5], m[6], m[7]);
  LogMessage(log, "%s%f, %f, %f, %f\n", indent, m[8], m[9], m[10], m[11]);
  LogMessage(log, "%s%f, %f, %f, %f)", indent, m[12], m[13], m[14], m[15]);
}

}  // namespace

void EffectVariable::Print() const {
  CLogFile* log = GetProgramLog();
  switch (m_Type) {
    case TVUndefined:
      LogMessage(log, "TVUndefined:?;");
      break;
    case TVDWORD:
      LogMessage(log, "TVDWORD:%i", static_cast<int>(m_dwValue));
      break;
    case TVVector:
      LogMessage(log, "TVVector:(%f, %f, %f, %f)", m_Vector.x, m_Vector.y, m_Vector.z, m_Vector.w);
      break;
    case TVMatrix:
      PrintMatrix(log, "TVMatrix:", "          ", m_Matrix);
      break;
    case TVTexture:
      LogMessage(log, "TVTexture:(-----)");
      break;
    case TVMatrixArray:
      // A null array prints nothing, even when the count is above zero.
      for (uint32_t i = 0; i < m_nMatrixCount && m_pMatrixArray; ++i) {
        const std::string head = "TVMatrixArray[" + std::to_string(i) + "]:";
        PrintMatrix(log, head.c_str(), "                  ", m_pMatrixArray[i]);
      }
      break;
    case TVVectorArray:
      for (uint32_t i = 0; i < m_nVectorCount && m_pVectorArray; ++i) {
        const D3DXVECTOR4& v = m_pVectorArray[i];
        LogMessage(log, "TVVectorArray[%i]:(%f, %f, %f, %f)", static_cast<int>(i), v.x, v.y, v.z, v.w);
      }
      break;
    default:
      // Reached only for a type value outside the enum.
      LogMessage(log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
      break;
  }
}
