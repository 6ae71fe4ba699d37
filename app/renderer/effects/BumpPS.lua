-- BumpPS: the pixel shader of the per-light bump-mapping passes (ps_2_0),
-- fed by BumpVS.
--
-- BumpPS(specularPow, lightMap, glossMap[, lights, sets]) returns the pixel
-- shader constants and the PixelShader element (with lights > 1 a ps_2_x
-- shader lighting that many lights, see BumpLightsPS). Samplers: s0 the diffuse map, s1 the normal
-- map (tangent-space normals packed as 0.5 + n / 2), s2 the light map when
-- lightMap is true, or the gloss map (its alpha scales the highlight) when
-- glossMap is true. Coordinates: t0, t1, t2 for those maps.
--
-- Colour of one light, as the fixed-function lights compute it per vertex:
--   texture x (LightMaterialDiffuse x max(N.L, 0) + LightMaterialAmbient) x att
--   + LightMaterialSpecular x max(N.H, 0)^specularPow x att  (only where N.L > 0)
-- times the light map, if any. A specular power of 0 or less leaves the
-- highlight out; the power is an integer (at most 128), raised by repeated
-- squaring.

-- Code raising base (a register component such as "r10.x", overwritten) to
-- the integer power n > 0 by repeated squaring; the result goes to
-- component target ("r11.x").
function PowerChain(n, base, target)
  local code = ""
  local started = false
  while n > 0 do
    if n % 2 == 1 then
      if started then
        code = code .. string.format("mul %s, %s, %s\n", target, target, base)
      else
        code = code .. string.format("mov %s, %s\n", target, base)
        started = true
      end
    end
    n = math.floor(n / 2)
    if n > 0 then code = code .. string.format("mul %s, %s, %s\n", base, base, base) end
  end
  return code
end

-- Code that leaves one light's colour in r7: with the normal in r3, the
-- light's vector in `vector` (a register, not normalised), its attenuation in
-- `att` (a register component), its three colours in the constant registers
-- `diffuse`, `ambient`, `specular` and the normalised eye vector in r8 (read
-- when power > 0); `zero` is a constant register component holding 0. The
-- maps: the texture in r0, the light map or gloss map in r2. Uses r4 to r11.
function BumpLightColour(vector, att, diffuse, ambient, specular, zero, power, lightMap, glossMap)
  local code = string.format("nrm r4.xyz, %s\n", vector) ..
    "dp3_sat r5.x, r3, r4\n" ..
    string.format("mul r6.xyz, %s, r5.x\n", diffuse) ..
    string.format("add r6.xyz, r6, %s\n", ambient) ..
    string.format("mul r6.xyz, r6, %s\n", att) ..
    "mul r7.xyz, r0, r6\n"
  if power > 0 then
    code = code ..
      "add r9.xyz, r8, r4\n" ..
      "nrm r10.xyz, r9\n" ..
      "dp3_sat r10.x, r3, r10\n" ..
      PowerChain(power, "r10.x", "r11.x") ..
      string.format("cmp r11.x, -r5.x, %s, r11.x\n", zero) ..
      string.format("mul r11.xyz, %s, r11.x\n", specular)
    if glossMap then code = code .. "mul r11.xyz, r11, r2.w\n" end
    code = code .. string.format("mad r7.xyz, r11, %s, r7\n", att)
  end
  if lightMap then code = code .. "mul r7.xyz, r7, r2\n" end
  return code
end

-- The pixel shader of a pass that lights `lights` lights at once, fed by
-- BumpLightsVS; `sets` as given to it. Constants: c(3k), c(3k+1), c(3k+2)
-- the LightMaterialDiffuse, LightMaterialAmbient and LightMaterialSpecular of
-- light k (names with k appended from light 1 on). Each light's colour is
-- the one-light pass's, clamped to 1 as its own pass's output would be, and
-- the lights' colours add up.
function BumpLightsPS(specularPow, lightMap, glossMap, lights, sets)
  local power = math.floor(tonumber(specularPow) or 0)
  if power > 128 then power = 128 end
  local third = lightMap or glossMap
  local maps = 2
  if third then maps = 3 end
  local code = "ps_2_x\n" ..
    "def c30, 2, -1, 0, 1\n" ..
    "dcl t0\n"
  if power > 0 then code = code .. "dcl t1.xyz\n" end
  for k = 0, lights - 1 do code = code .. string.format("dcl t%d\n", 2 + k) end
  for i = 0, maps - 1 do code = code .. string.format("dcl_2d s%d\n", i) end
  -- map i reads coordinate set sets[i + 1]: t0.xy, or t0.zw moved to r(20 + i)
  for i = 0, maps - 1 do
    local source = "t0"
    if sets and sets[i + 1] == 1 then
      source = string.format("r%d", 20 + i)
      code = code .. string.format("mov %s.xy, t0.zwzw\n", source)
    end
    code = code .. string.format("texld r%d, %s, s%d\n", i, source, i)
  end
  code = code ..
    "add r1.xyz, r1, r1\n" ..
    "add r1.xyz, r1, c30.y\n" ..
    "nrm r3.xyz, r1\n" ..
    "mov r12, c30.z\n"
  if power > 0 then code = code .. "nrm r8.xyz, t1\n" end
  local constants = ""
  for k = 0, lights - 1 do
    local t = string.format("t%d", 2 + k)
    local d, a, sp = 3 * k, 3 * k + 1, 3 * k + 2
    code = code ..
      BumpLightColour(t, t .. ".w", "c" .. d, "c" .. a, "c" .. sp, "c30.z", power, lightMap, glossMap) ..
      "min r7.xyz, r7, c30.w\n" ..
      "add r12.xyz, r12, r7\n"
    local suffix = ""
    if k > 0 then suffix = tostring(k) end
    constants = constants ..
      string.format("<PixelShaderConstant Register=\"%d\" Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse%s\"/>\n", d, suffix) ..
      string.format("<PixelShaderConstant Register=\"%d\" Type=\"Float4\" Value=\"Variable:LightMaterialAmbient%s\"/>\n", a, suffix) ..
      string.format("<PixelShaderConstant Register=\"%d\" Type=\"Float4\" Value=\"Variable:LightMaterialSpecular%s\"/>\n", sp, suffix)
  end
  code = code .. "mov r12.w, r0.w\nmov oC0, r12\n"
  return constants .. "<PixelShader><Code><![CDATA[" .. code .. "]]></Code></PixelShader>\n"
end

function BumpPS(specularPow, lightMap, glossMap, lights, sets)
  if lights and lights > 1 then return BumpLightsPS(specularPow, lightMap, glossMap, lights, sets) end
  local power = math.floor(tonumber(specularPow) or 0)
  if power > 128 then power = 128 end
  local third = lightMap or glossMap
  local code = "ps_2_0\n" ..
    "def c3, 2, -1, 0, 1\n" ..
    "dcl t0.xy\ndcl t1.xy\n"
  if third then code = code .. "dcl t2.xy\n" end
  code = code .. "dcl t5.xyz\ndcl t6.xyz\ndcl t7.x\ndcl_2d s0\ndcl_2d s1\n"
  if third then code = code .. "dcl_2d s2\n" end
  code = code ..
    "texld r0, t0, s0\n" ..
    "texld r1, t1, s1\n"
  if third then code = code .. "texld r2, t2, s2\n" end
  code = code ..
    -- normal and light direction
    "add r1.xyz, r1, r1\n" ..
    "add r1.xyz, r1, c3.y\n" ..
    "nrm r3.xyz, r1\n"
  if power > 0 then code = code .. "nrm r8.xyz, t6\n" end
  code = code .. BumpLightColour("t5", "t7.x", "c0", "c1", "c2", "c3.z", power, lightMap, glossMap)
  code = code .. "mov r7.w, r0.w\nmov oC0, r7\n"
  return "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialDiffuse\"/>\n" ..
    "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialAmbient\"/>\n" ..
    "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:LightMaterialSpecular\"/>\n" ..
    "<PixelShader><Code><![CDATA[" .. code .. "]]></Code></PixelShader>\n"
end
