require("PhotoshopMathFP")
print(DiffuseMixPS(Variable.MatDiffMixType, Variable.MatDiffMixIndex, true))