#include "app/declarations/modeles_edi.hpp"

namespace sorvane::declarations {

excel::Modele modele_edi_tva() {
  return {"edi-annexe-TVA.xlsm",
          "Annexe TVA déductible — détail des achats",
          {{"B", "IFU du fournisseur", "texte", ""},
           {"C", "Nom du fournisseur", "texte", ""},
           {"D", "Référence de la facture", "texte", ""},
           {"E", "Date", "date", ""},
           {"F", "Nature", "texte", ""},
           {"G", "Nature du bien", "texte", ""},
           {"H", "Montant HT", "nombre", ""},
           {"I", "TVA (18 %)", "", "H{r}*0.18"},
           {"J", "Période de régularisation", "texte", ""},
           {"K", "Prorata", "nombre", ""}},
          false};
}

excel::Modele modele_edi_aib() {
  return {"edi-annexe-AIB.xlsm",
          "Annexe AIB — acomptes sur impôt supportés",
          {{"B", "IFU du fournisseur", "texte", ""},
           {"C", "Nom du fournisseur", "texte", ""},
           {"D", "Référence de la facture", "texte", ""},
           {"E", "Date", "date", ""},
           {"F", "Nature", "texte", ""},
           {"G", "Base (montant HT)", "nombre", ""},
           {"H", "Taux AIB", "taux", ""},
           {"I", "AIB", "", "G{r}*H{r}"},
           {"J", "Période de régularisation", "texte", ""},
           {"K", "Observations", "texte", ""}},
          false};
}

}  // namespace sorvane::declarations
