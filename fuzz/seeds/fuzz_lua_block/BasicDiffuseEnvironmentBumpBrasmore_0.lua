require("EnvironmentBumpVS") require("EnvironmentBumpPS")
print(EnvironmentBumpVS(Variable.BumpTexCoordIndex))
print(EnvironmentBumpPS(35))