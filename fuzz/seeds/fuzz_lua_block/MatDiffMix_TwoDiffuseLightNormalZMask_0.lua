require("PhotoshopMathFP")
print(DiffuseMixMapsPS(Variable.MatDiffMixType, Variable.MatDiffMixIndex, "deln"))