// Words of effect files turned into Direct3D 9 numbers.
//
//   Lookup*                 state, transform and declaration names -> numbers
//   Parse*StateValue        the value of one state: a name of its table, a
//                           boolean, an integer or a float (as its bits)
//   DeclarationTypeSize     byte size of a vertex declaration type
//
// Names are compared without regard to case (the text is upper-cased before
// the lookup). On a miss a lookup returns 0 and appends the whole table, in
// ascending byte order joined by ", ", to the expected text; a value parser
// fills the expected text with what it would have taken. Callers treat a
// non-empty expected text as failure, whatever number came back.
//
// The tables are built once, on first use, and only read afterwards, so any
// thread may look names up.
#pragma once

#include <cstdint>
#include <string>

uint32_t LookupTextureStageState(const std::string& name, std::string& expected);
uint32_t LookupSamplerState(const std::string& name, std::string& expected);
uint32_t LookupRenderState(const std::string& name, std::string& expected);
uint32_t LookupTransformState(const std::string& name, std::string& expected);
uint32_t LookupDeclarationType(const std::string& name, std::string& expected);
uint32_t LookupDeclarationUsage(const std::string& name, std::string& expected);

uint32_t ParseTextureStageStateValue(uint32_t state, const std::string& value, std::string& expected);
uint32_t ParseSamplerStateValue(uint32_t state, const std::string& value, std::string& expected);
uint32_t ParseRenderStateValue(uint32_t state, const std::string& value, std::string& expected);

// FLOAT1 4, FLOAT2 8, FLOAT3 12, FLOAT4 16, COLOR 4, UBYTE4 4, SHORT2 4,
// SHORT4 8; 0 for any other type.
uint32_t DeclarationTypeSize(uint32_t type);
