-- PhotoshopMathFP: blend modes of two colours as ps_2_0 code.
--
-- PhotoshopConstants(reg) returns the def lines the blends read: reg holds
-- (0.5, 1, 2, 0) and the register after it the luminance weights.
-- PhotoshopBlend(mode, dst, base, blend, const, temp1, temp2) returns code
-- writing dst.xyz from the xyz of base and blend (register names such as
-- "r1", "r0", "v0"; const the register of PhotoshopConstants; temp1 and
-- temp2 spare registers). Modes, as the diffuse-mix numbers:
--   1 multiply  base x blend
--   2 overlay   2 base blend where base < 0.5, else 1 - 2 (1 - base)(1 - blend)
--   3 add       base + blend, saturated
--   4 colour    blend moved to the luminance of base, saturated
--   5 screen    1 - (1 - base)(1 - blend)
-- Any other mode multiplies.

function PhotoshopConstants(reg)
  local n = tonumber(string.sub(reg, 2))
  return string.format("def c%d, 0.5, 1, 2, 0\ndef c%d, 0.299, 0.587, 0.114, 0\n", n, n + 1)
end

local function LumaRegister(const)
  return "c" .. (tonumber(string.sub(const, 2)) + 1)
end

function PhotoshopBlend(mode, dst, base, blend, const, t1, t2)
  local f = string.format
  if mode == 2 then
    return f("mul %s.xyz, %s, %s\n", t1, base, blend) ..
      f("add %s.xyz, %s, %s\n", t1, t1, t1) ..
      f("add %s.xyz, -%s, %s.y\n", t2, base, const) ..
      f("add %s.xyz, -%s, %s.y\n", dst, blend, const) ..
      f("mul %s.xyz, %s, %s\n", t2, t2, dst) ..
      f("add %s.xyz, %s, %s\n", t2, t2, t2) ..
      f("add %s.xyz, -%s, %s.y\n", t2, t2, const) ..
      f("add %s.xyz, %s, -%s.x\n", dst, base, const) ..
      f("cmp %s.xyz, %s, %s, %s\n", dst, dst, t2, t1)
  elseif mode == 3 then
    return f("add_sat %s.xyz, %s, %s\n", dst, base, blend)
  elseif mode == 4 then
    local luma = LumaRegister(const)
    return f("dp3 %s.x, %s, %s\n", t1, base, luma) ..
      f("dp3 %s.y, %s, %s\n", t1, blend, luma) ..
      f("add %s.x, %s.x, -%s.y\n", t1, t1, t1) ..
      f("add_sat %s.xyz, %s, %s.x\n", dst, blend, t1)
  elseif mode == 5 then
    return f("add %s.xyz, -%s, %s.y\n", t1, base, const) ..
      f("add %s.xyz, -%s, %s.y\n", t2, blend, const) ..
      f("mul %s.xyz, %s, %s\n", t1, t1, t2) ..
      f("add %s.xyz, -%s, %s.y\n", dst, t1, const)
  end
  return f("mul %s.xyz, %s, %s\n", dst, base, blend)
end

-- The pixel shader of the diffuse-mix effects: the diffuse texture (s0, t0)
-- mixed with the lit vertex colour v0 by mode; index 1 swaps the two (the
-- lit colour is the base). With lightMap, the result is multiplied by the
-- light map (s1, t1). Alpha: texture alpha times vertex alpha.
function DiffuseMixPS(mode, index, lightMap)
  local base, blend = "r0", "v0"
  if index == 1 then base, blend = "v0", "r0" end
  local code = "ps_2_0\n" .. PhotoshopConstants("c0") ..
    "dcl t0.xy\n"
  if lightMap then code = code .. "dcl t1.xy\n" end
  code = code .. "dcl v0\ndcl_2d s0\n"
  if lightMap then code = code .. "dcl_2d s1\n" end
  code = code .. "texld r0, t0, s0\n"
  if lightMap then code = code .. "texld r4, t1, s1\n" end
  code = code .. PhotoshopBlend(mode, "r1", base, blend, "c0", "r2", "r3")
  if lightMap then code = code .. "mul r1.xyz, r1, r4\n" end
  code = code .. "mul r1.w, r0.w, v0.w\nmov oC0, r1\n"
  return "<PixelShader><Code><![CDATA[" .. code .. "]]></Code></PixelShader>\n"
end
