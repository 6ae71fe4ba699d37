require("BumpVS") require("BumpPS")
print(BumpVS({Variable.DiffuseTexCoordIndex, Variable.BumpTexCoordIndex, Variable.EnvironmentAlphaTexCoordIndex}))
print(BumpPS(Variable.SpecularPow, false, true))