// Both entry pages: a credit note takes its lines from the chosen origin invoice.
(() => {
  const type = document.getElementById('sv-type');
  const bloc = document.getElementById('sv-origine-bloc');
  const lignes = document.getElementById('sv-lignes');
  const origine = document.getElementById('sv-origine');
  const corps = document.getElementById('sv-lignes-avoir');
  if (!type) return;
  const texte = (t) => document.createTextNode(t == null ? '' : String(t));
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
  origine.addEventListener('change', async () => {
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
      td2.appendChild(texte(l.max_creditable));
      const td3 = document.createElement('td');
      const q = document.createElement('input');
      q.className = 'form-control form-control-sm'; q.name = 'avoir_quantite'; q.value = l.max_creditable;
      td3.appendChild(q);
      tr.append(td1, td2, td3);
      corps.appendChild(tr);
    }
  });
  basculer();
})();
