require("BumpVS") require("BumpPS")
print(BumpVS({Variable.DiffuseTexCoordIndex, Variable.BumpTexCoordIndex}))
print(BumpPS(Variable.SpecularPow, false, false))