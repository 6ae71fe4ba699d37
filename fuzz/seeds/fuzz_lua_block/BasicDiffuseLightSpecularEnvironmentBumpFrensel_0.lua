require("EnvironmentBumpVS") require("EnvironmentBumpPS")
print(EnvironmentBumpVS(Variable.BumpTexCoordIndex))
print(EnvironmentBumpFresnelPS(20, 80))