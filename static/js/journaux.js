// The journal forms: the account list offers only the accounts of the chosen type (each group of
// the list carries the type whose prefixes it holds, the very ones the server checks), and is
// turned off for a type that takes no account. A selected account of another group is dropped.
(() => {
  for (const form of document.querySelectorAll('form.sv-form-journal')) {
    const type = form.querySelector('[name="type_journal"]');
    const compte = form.querySelector('[name="compte_id"]');
    if (!type || !compte) continue;
    const aide = form.querySelector('.sv-classes');
    const suivre = () => {
      let groupe = null;
      for (const g of compte.querySelectorAll('optgroup[data-type]')) {
        const retenu = g.dataset.type === type.value;
        g.hidden = !retenu;
        g.disabled = !retenu;
        if (retenu) groupe = g;
      }
      const choisie = compte.selectedOptions[0];
      if (choisie && choisie.value && choisie.parentElement !== groupe) compte.value = '';
      compte.disabled = !groupe;
      compte.required = Boolean(groupe);
      if (aide) {
        aide.textContent = groupe
          ? (groupe.querySelector('option') ? `Comptes de la classe ${groupe.dataset.classes}.`
                                           : `Aucun compte libre de la classe ${groupe.dataset.classes} : créez-le dans le plan comptable.`)
          : 'Aucun compte pour ce type de journal.';
      }
    };
    type.addEventListener('change', suivre);
    suivre();
  }
})();

// A link to one journal (« #journal-12 », from the reconciliation) opens that journal's form.
(() => {
  const ouvrir = () => {
    const m = /^#journal-(\d+)$/.exec(window.location.hash);
    const ligne = m && document.getElementById(`journal-${m[1]}`);
    const details = ligne && ligne.querySelector('details');
    if (!details) return;
    details.open = true;
    ligne.scrollIntoView({ block: 'center' });
    const champ = details.querySelector('[name="compte_id"]:not([disabled])') || details.querySelector('[name="libelle"]');
    if (champ) champ.focus();
  };
  window.addEventListener('hashchange', ouvrir);
  ouvrir();
})();
