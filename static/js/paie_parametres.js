// The payroll scale form: only the fields of the chosen scale are shown and posted (a hidden
// fieldset is disabled, so that two scales' same-named fields never both reach the server),
// and the list scales (ITS brackets, VPS reliefs) take as many rows as the user adds.
(() => {
  const form = document.getElementById('sv-bareme');
  if (!form) return;
  const choix = form.querySelector('#type_parametre');
  const montrer = () => {
    for (const f of form.querySelectorAll('fieldset[data-bareme]')) {
      const visible = f.dataset.bareme === choix.value;
      f.hidden = !visible;
      f.disabled = !visible;
    }
  };
  choix.addEventListener('change', montrer);
  montrer();
  form.addEventListener('click', (e) => {
    const ajouter = e.target.closest('[data-ajouter]');
    if (ajouter) {
      const modele = document.getElementById('sv-ligne-' + ajouter.dataset.ajouter);
      const lignes = form.querySelector('[data-lignes="' + ajouter.dataset.ajouter + '"]');
      lignes.append(modele.content.cloneNode(true));
      lignes.lastElementChild.querySelector('input').focus();
      return;
    }
    const retirer = e.target.closest('[data-retirer]');
    if (retirer) {
      const ligne = retirer.closest('[data-ligne]');
      // The last row is emptied rather than removed, so that the list can still be filled.
      if (ligne.parentElement.querySelectorAll('[data-ligne]').length > 1) ligne.remove();
      else for (const i of ligne.querySelectorAll('input')) i.value = '';
    }
  });
})();
