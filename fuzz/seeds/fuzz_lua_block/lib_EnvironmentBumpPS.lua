-- EnvironmentBumpPS: the pixel shader of the bumped reflection pass (ps_2_0),
-- fed by EnvironmentBumpVS.
--
-- EnvironmentBumpPS(percent) returns the PixelShader element. Samplers: s0
-- the normal map, s1 the environment cube. The normal map's tangent-space
-- normal is taken to world space, the eye vector reflected about it, and the
-- cube read in the direction (x, z, y) of the world reflection: the cube's
-- up axis is the world's z, as the environment map's own texture transform
-- has it for the fixed-function reflection. The colour is the cube's times
-- percent / 100; alpha is 1.
function EnvironmentBumpPS(percent)
  local k = (tonumber(percent) or 0) / 100
  local code = "ps_2_0\n" ..
    "def c0, 2, -1, 0, 1\n" ..
    string.format("def c1, %.4f, %.4f, %.4f, 0\n", k, k, k) ..
    "dcl t0.xy\ndcl t1.xyz\ndcl t2.xyz\ndcl t3.xyz\ndcl t4.xyz\n" ..
    "dcl_2d s0\ndcl_cube s1\n" ..
    "texld r0, t0, s0\n" ..
    "add r0.xyz, r0, r0\n" ..
    "add r0.xyz, r0, c0.y\n" ..
    "mul r1.xyz, r0.x, t1\n" ..
    "mad r1.xyz, r0.y, t2, r1\n" ..
    "mad r1.xyz, r0.z, t3, r1\n" ..
    "nrm r2.xyz, r1\n" ..
    "nrm r3.xyz, t4\n" ..
    "dp3 r4.x, r2, r3\n" ..
    "add r4.x, r4.x, r4.x\n" ..
    "mad r5.xyz, r2, r4.x, -r3\n" ..
    "mov r6.xyz, r5.xzyw\n" ..
    "texld r7, r6, s1\n" ..
    "mul r7.xyz, r7, c1\n" ..
    "mov r7.w, c0.w\n" ..
    "mov oC0, r7\n"
  return "<PixelShader><Code><![CDATA[" .. code .. "]]></Code></PixelShader>\n"
end
