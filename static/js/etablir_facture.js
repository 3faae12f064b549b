// Both entry pages: a credit note takes its lines from the chosen origin invoice, and a refused
// post comes back with every field as it was typed.
(() => {
  const type = document.getElementById('sv-type');
  const bloc = document.getElementById('sv-origine-bloc');
  const lignes = document.getElementById('sv-lignes');
  const origine = document.getElementById('sv-origine');
  const corps = document.getElementById('sv-lignes-avoir');
  if (!type) return;
  const form = type.form;
  const bloc_saisie = document.getElementById('sv-saisie');
  // The refused post: each field's values in posted order; empty on a first visit.
  const saisie = bloc_saisie ? JSON.parse(bloc_saisie.textContent) : {};
  const refusee = Object.keys(saisie).length > 0;
  const texte = (t) => document.createTextNode(t == null ? '' : String(t));
  const nombre = (n) => String(n).replace('.', ',');
  // Puts the posted values back in the fields of `racine`: the n-th field of a name takes the
  // n-th value; a box is ticked when its value was posted.
  const restaurer = (racine) => {
    const rang = {};
    for (const champ of racine.querySelectorAll('[name]')) {
      const nom = champ.name;
      if (nom === 'csrf_token' || champ.type === 'hidden') continue;
      const valeurs = saisie[nom] || [];
      if (champ.type === 'checkbox' || champ.type === 'radio') {
        champ.checked = valeurs.includes(champ.value);
        continue;
      }
      const i = rang[nom] || 0;
      rang[nom] = i + 1;
      if (i < valeurs.length) champ.value = valeurs[i];
    }
  };
  const basculer = () => {
    const avoir = type.value === 'avoir';
    bloc.classList.toggle('d-none', !avoir);
    lignes.classList.toggle('d-none', avoir);
  };
  type.addEventListener('change', basculer);
  // The name printed on the document starts as the chosen account's label.
  const client = document.getElementById('sv-client');
  const nom = document.getElementById('sv-nom');
  client.addEventListener('change', () => {
    const option = client.options[client.selectedIndex];
    if (nom && client.value && !nom.value) nom.value = option.text.replace(/^\S+ — /, '');
  });
  const chargerOrigine = async () => {
    corps.replaceChildren();
    if (!origine.value) return;
    const r = await fetch('api/facture/' + encodeURIComponent(origine.value) + '/lignes-avoir',
                          { headers: { 'X-Requested-With': 'XMLHttpRequest' } });
    if (!r.ok) return;
    const j = await r.json();
    for (const l of j.lignes) {
      const tr = document.createElement('tr');
      const td1 = document.createElement('td');
      td1.appendChild(texte(l.libelle));
      const id = document.createElement('input');
      id.type = 'hidden'; id.name = 'avoir_ligne_id'; id.value = l.ligne_id;
      td1.appendChild(id);
      const td2 = document.createElement('td');
      td2.className = 'text-end';
      td2.appendChild(texte(nombre(l.max_creditable)));
      const td3 = document.createElement('td');
      const q = document.createElement('input');
      q.className = 'form-control form-control-sm'; q.name = 'avoir_quantite'; q.value = nombre(l.max_creditable);
      q.inputMode = 'decimal';
      td3.appendChild(q);
      tr.append(td1, td2, td3);
      corps.appendChild(tr);
    }
  };
  origine.addEventListener('change', chargerOrigine);
  if (refusee) {
    restaurer(form);
    // The credited lines come from the origin: the quantities typed go back once they are shown.
    if (type.value === 'avoir' && origine.value) chargerOrigine().then(() => restaurer(corps));
  }
  basculer();
})();
