#include "app/paie/modele_edi_cnss.hpp"

namespace sorvane::paie {

excel::Modele modele_edi_cnss() {
  return {"edi-annexe-DGI-CNSS.xlsm",
          "Annexe CNSS — déclaration mensuelle des salaires",
          {{"B", "N° CNSS employeur", "texte", ""},
           {"C", "N° CNSS salarié", "texte", ""},
           {"D", "IFU salarié", "texte", ""},
           {"E", "Nom", "texte", ""},
           {"F", "Prénoms", "texte", ""},
           {"G", "Catégorie", "texte", ""},
           {"H", "Taux risques professionnels", "taux", ""},
           {"I", "Date d'entrée", "date", ""},
           {"J", "Date de sortie", "date", ""},
           {"K", "Jours ouvrables", "nombre", ""},
           {"L", "Jours assimilés", "nombre", ""},
           {"M", "Rémunération", "nombre", ""},
           {"N", "Rappel de salaires", "nombre", ""},
           {"O", "Période du rappel", "texte", ""},
           {"P", "IDR", "nombre", ""},
           {"Q", "Indemnité de licenciement", "nombre", ""},
           {"R", "Autres primes", "nombre", ""},
           {"S", "Avantages en nature", "nombre", ""},
           {"T", "Total brut", "", "M{r}+N{r}+P{r}+Q{r}+R{r}+S{r}"},
           {"U", "ITS", "nombre", ""},
           {"V", "Pension part salariale (3,6 %)", "", "ROUND(T{r}*0.036,0)"},
           {"W", "Pension part patronale (6,4 %)", "", "ROUND(T{r}*0.064,0)"},
           {"X", "Prestations familiales (9 %)", "", "ROUND(T{r}*0.09,0)"},
           {"Y", "Risques professionnels", "", "ROUND(T{r}*H{r},0)"},
           {"Z", "Total des cotisations", "", "V{r}+W{r}+X{r}+Y{r}"},
           {"AA", "Cotisation maladie", "nombre", ""}},
          true};
}

}  // namespace sorvane::paie
