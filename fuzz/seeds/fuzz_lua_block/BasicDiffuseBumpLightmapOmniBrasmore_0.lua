require("BumpVS") require("BumpPS")
print(BumpVS({Variable.DiffuseTexCoordIndex, Variable.BumpTexCoordIndex, Variable.LightTexCoordIndex}))
print(BumpPS(Variable.SpecularPow, true, false))