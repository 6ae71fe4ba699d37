-- BumpVS: the vertex shader of the per-light bump-mapping passes.
--
-- BumpVS(sets[, lights]) returns the text of the pass elements it needs: the
-- vertex shader constants and the VertexShader element (declaration and
-- vs_1_1 code in a CDATA section). sets lists, in order, the
-- texture-coordinate set (0 or 1) of each map the pixel shader samples; map
-- i gets oTi. With lights > 1 the pass lights that many lights at once (see
-- BumpLightsVS for its outputs).
--
-- Outputs:
--   oT0..    the maps' texture coordinates
--   oT5.xyz  the vector to the light, in tangent space (not normalised)
--   oT6.xyz  the vector to the eye, in tangent space (not normalised)
--   oT7      the light's distance attenuation 1 / (a0 + a1 d + a2 d^2)
--            (1 where the denominator is not positive)
--
-- Vertex streams as the mesh binds them: stream 0 holds position, normal
-- and one or two coordinate sets; stream 1 the 32-byte tangent records
-- (tangent xyz 1, binormal xyz 0).

-- The declaration of a mesh vertex with its tangent stream; two coordinate
-- sets are declared only when a map reads the second one.
function BumpDeclaration(sets)
  local two = false
  for _, set in ipairs(sets) do
    if set == 1 then two = true end
  end
  local text = "<Declaration><Stream>" ..
    "<Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>" ..
    "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Normal\"/>" ..
    "<Register Number=\"2\" Type=\"Float2\" Semantics=\"TexCoord\"/>"
  if two then
    text = text .. "<Register Number=\"3\" Type=\"Float2\" Semantics=\"TexCoord\"/>"
  end
  text = text .. "</Stream><Stream>" ..
    "<Register Number=\"4\" Type=\"Float4\" Semantics=\"Tangent\"/>" ..
    "<Register Number=\"5\" Type=\"Float4\" Semantics=\"Binormal\"/>" ..
    "</Stream></Declaration>\n"
  return text, two
end

-- dcl lines of the inputs the declaration above provides.
function BumpInputs(two)
  local code = "dcl_position v0\ndcl_normal v1\ndcl_texcoord0 v2\n"
  if two then code = code .. "dcl_texcoord1 v3\n" end
  return code .. "dcl_tangent v4\ndcl_binormal v5\n"
end

-- Code that leaves the world-space tangent, binormal and normal, each
-- normalised, in r1, r2 and r3 (world matrix at c4..c7; uses r4).
function BumpTangentFrame()
  local code = "m3x3 r1.xyz, v4, c4\nm3x3 r2.xyz, v5, c4\nm3x3 r3.xyz, v1, c4\n"
  for i = 1, 3 do
    code = code .. string.format("dp3 r4.x, r%d, r%d\nrsq r4.x, r4.x\nmul r%d.xyz, r%d, r4.x\n", i, i, i, i)
  end
  return code
end

-- Coordinate moves: map i reads set sets[i] into oT(i-1).
function BumpCoordinates(sets)
  local code = ""
  for i, set in ipairs(sets) do
    local input = "v2"
    if set == 1 then input = "v3" end
    code = code .. string.format("mov oT%d.xy, %s\n", i - 1, input)
  end
  return code
end

-- Code that leaves the world-space vector to the light at c`position` in r5
-- and its distance attenuation 1 / (a0 + a1 d + a2 d^2), read from
-- c`attenuation`, in r7.z (1 where the denominator is not positive; `zero` is
-- a constant register component holding 0). Uses r6, r7 and r9; the vertex's
-- world position is in r0.
function BumpLightVector(position, attenuation, zero)
  return string.format("sub r5.xyz, c%d, r0\n", position) ..
    "dp3 r6.x, r5, r5\n" ..
    "rsq r6.y, r6.x\n" ..
    "mul r6.z, r6.x, r6.y\n" ..
    string.format("mov r9, c%d\n", attenuation) ..
    "mad r7.x, r9.z, r6.x, r9.x\n" ..
    "mad r7.x, r9.y, r6.z, r7.x\n" ..
    string.format("sge r7.y, %s, r7.x\n", zero) ..
    "add r7.x, r7.x, r7.y\n" ..
    "rcp r7.z, r7.x\n"
end

-- The vertex shader of a pass that lights `lights` lights (2 to 6) at once:
--   oT0.xy   coordinate set 0, oT0.zw set 1 (when a map reads it)
--   oT1.xyz  the vector to the eye, in tangent space (not normalised)
--   oT(2+k)  light k: xyz its vector in tangent space (not normalised),
--            w its distance attenuation as above
-- Constants: the two matrices, EyePosition, then LightPosition and
-- LightAttenuations of each light (light k > 0 as LightPosition<k>, ...).
function BumpLightsVS(sets, lights)
  local declaration, two = BumpDeclaration(sets)
  local first = 10  -- c9 holds the shader's own numbers
  local code = "vs_1_1\n" .. BumpInputs(two) ..
    "def c9, 0, 1, 0, 0\n" ..
    "m4x4 oPos, v0, c0\n" ..
    "m4x3 r0.xyz, v0, c4\n" ..
    BumpTangentFrame() ..
    "sub r8.xyz, c8, r0\n" ..
    "dp3 oT1.x, r8, r1\ndp3 oT1.y, r8, r2\ndp3 oT1.z, r8, r3\n" ..
    "mov oT0.xy, v2\n"
  if two then code = code .. "mov oT0.zw, v3.xxxy\n" end
  local constants = "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>\n" ..
    "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldMatrix\"/>\n" ..
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:EyePosition\"/>\n"
  for k = 0, lights - 1 do
    local suffix = ""
    if k > 0 then suffix = tostring(k) end
    local position, attenuation = first + 2 * k, first + 2 * k + 1
    local out = 2 + k
    code = code .. BumpLightVector(position, attenuation, "c9.x") ..
      string.format("dp3 oT%d.x, r5, r1\ndp3 oT%d.y, r5, r2\ndp3 oT%d.z, r5, r3\nmov oT%d.w, r7.z\n", out, out, out, out)
    constants = constants ..
      string.format("<VertexShaderConstant Register=\"%d\" Type=\"Float4\" Value=\"Variable:LightPosition%s\"/>\n",
        position, suffix) ..
      string.format("<VertexShaderConstant Register=\"%d\" Type=\"Float4\" Value=\"Variable:LightAttenuations%s\"/>\n",
        attenuation, suffix)
  end
  return constants .. "<VertexShader>" .. declaration .. "<Code><![CDATA[" .. code .. "]]></Code></VertexShader>\n"
end

function BumpVS(sets, lights)
  if lights and lights > 1 then return BumpLightsVS(sets, lights) end
  local declaration, two = BumpDeclaration(sets)
  local code = "vs_1_1\n" .. BumpInputs(two) ..
    "def c11, 0, 1, 0, 0\n" ..
    "m4x4 oPos, v0, c0\n" ..
    "m4x3 r0.xyz, v0, c4\n" ..
    BumpTangentFrame() ..
    BumpLightVector(8, 10, "c11.x") ..
    "mov oT7, r7.z\n" ..
    "dp3 oT5.x, r5, r1\ndp3 oT5.y, r5, r2\ndp3 oT5.z, r5, r3\n" ..
    -- eye vector
    "sub r8.xyz, c9, r0\n" ..
    "dp3 oT6.x, r8, r1\ndp3 oT6.y, r8, r2\ndp3 oT6.z, r8, r3\n" ..
    BumpCoordinates(sets)
  return "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>\n" ..
    "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldMatrix\"/>\n" ..
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightPosition\"/>\n" ..
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:EyePosition\"/>\n" ..
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:LightAttenuations\"/>\n" ..
    "<VertexShader>" .. declaration .. "<Code><![CDATA[" .. code .. "]]></Code></VertexShader>\n"
end
