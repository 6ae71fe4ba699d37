-- EnvironmentBumpVS: the vertex shader of the bumped reflection pass.
--
-- EnvironmentBumpVS(set) returns the vertex shader constants and the
-- VertexShader element (vs_1_1). set is the coordinate set (0 or 1) of the
-- normal map. Outputs:
--   oT0.xy   the normal map's coordinates
--   oT1-oT3  the world-space tangent, binormal and normal (the rows that take
--            a tangent-space normal to world space)
--   oT4.xyz  the vector from the vertex to the eye, in world space
-- The declaration and tangent frame come from BumpVS.
require("BumpVS")

function EnvironmentBumpVS(set)
  local sets = {set}
  local declaration, two = BumpDeclaration(sets)
  local code = "vs_1_1\n" .. BumpInputs(two) ..
    "m4x4 oPos, v0, c0\n" ..
    "m4x3 r0.xyz, v0, c4\n" ..
    BumpTangentFrame() ..
    "mov oT1.xyz, r1\nmov oT2.xyz, r2\nmov oT3.xyz, r3\n" ..
    "sub oT4.xyz, c8, r0\n" ..
    BumpCoordinates(sets)
  return "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>\n" ..
    "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldMatrix\"/>\n" ..
    "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:EyePosition\"/>\n" ..
    "<VertexShader>" .. declaration .. "<Code><![CDATA[" .. code .. "]]></Code></VertexShader>\n"
end
