// Year-end adjustment page: the VAT of an FNP/FAE line and the N+1 share of a CCA/PCA line are
// computed by the server's calculators while the form is filled; deletions are confirmed.
(function () {
  'use strict';
  var racine = document.getElementById('sv-avances');
  if (!racine) return;
  var csrf = document.getElementById('sv-csrf').value;
  var societe = parseInt(racine.dataset.societe, 10);
  function poster(url, corps) { return window.SvRequetes.poster(url, corps, csrf); }
  function val(id) { var e = document.getElementById(id); return e ? e.value.trim() : ''; }
  // The centimes of a field typed the French way, NaN when unreadable.
  function centimes(id) { var t = window.SvMontants.lire(val(id)); return t === null ? NaN : window.SvMontants.centimes(t); }
  var formater = window.SvMontants.formater;

  var ht = document.getElementById('sv-ht');
  var taux = document.getElementById('sv-taux');
  var tva = document.getElementById('sv-tva');
  var ttc = document.getElementById('sv-ttc');
  function calculerTva() {
    if (!ht || !taux || !tva) return;
    poster('/api/reg/calcul-tva', { montant_ht: val('sv-ht'), taux_tva: val('sv-taux') }).then(function (j) {
      if (j && typeof j.montant_tva === 'number') {
        tva.value = formater(j.montant_tva);
        ttc.value = formater(j.montant_ttc);
      } else {
        ttc.value = '';
      }
    });
  }
  if (taux) {
    ht.addEventListener('change', calculerTva);
    taux.addEventListener('change', calculerTva);
    tva.addEventListener('change', function () {
      var somme = centimes('sv-ht') + centimes('sv-tva');
      ttc.value = isFinite(somme) ? formater(somme / 100) : '';
    });
  }

  var prorata = document.getElementById('sv-prorata');
  if (prorata) prorata.addEventListener('click', function () {
    var detail = document.getElementById('sv-prorata-detail');
    var total = val('sv-ht'), totalCentimes = centimes('sv-ht');
    poster('/api/reg/calcul-prorata' + (racine.dataset.exercice ? '?exercice_id=' + racine.dataset.exercice : ''),
      { societe_id: societe, montant_ht: total, periode_debut: val('sv-debut'), periode_fin: val('sv-fin') }).then(function (j) {
      if (!j || !j.success) { detail.textContent = (j && (j.message || j.error)) || 'Calcul refusé.'; return; }
      var part = (totalCentimes - Math.round(j.montant_n * 100)) / 100;
      detail.textContent = j.jours_n + ' jour(s) sur ' + j.jours_total + ' dans l\'exercice (clôture ' + j.date_fin_exercice +
        ') : part N ' + formater(j.montant_n) + ', part à régulariser ' + formater(part) + '.';
      ht.value = formater(part);
    });
  });

  document.querySelectorAll('.sv-supprimer').forEach(function (f) {
    f.addEventListener('submit', function (ev) {
      if (!window.confirm('Supprimer cette ligne et ses écritures (OD et extourne) ?')) ev.preventDefault();
    });
  });
})();
