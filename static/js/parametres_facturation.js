// The connection test of the invoicing settings: the token, mode, IFU and address as typed are
// tested, without saving them; an empty token field stands for the stored token. What was reached
// and what it answered is written under the button.
(() => {
  const bouton = document.getElementById('sv-tester-emecef');
  if (!bouton) return;
  const resultat = document.getElementById('sv-resultat-emecef');
  const dire = (texte, ok) => {
    if (!resultat) return;
    resultat.textContent = texte;
    resultat.className = 'small ' + (ok ? 'text-success' : 'text-danger');
  };
  bouton.addEventListener('click', async () => {
    const csrf = document.querySelector('input[name=csrf_token]').value;
    const corps = new URLSearchParams();
    for (const nom of ['emecef_token', 'emecef_mode', 'emecef_identifiant_contribuable', 'emecef_url_test', 'emecef_url_production']) {
      const champ = bouton.form ? bouton.form.elements[nom] : document.getElementsByName(nom)[0];
      if (champ) corps.append(nom, champ.value);
    }
    bouton.disabled = true;
    try {
      const r = await window.SvRequetes.envoyer('parametres/tester-emecef', {
        method: 'POST',
        headers: { 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest', 'Idempotency-Key': window.SvRequetes.cle() },
        body: corps,
      });
      const j = await r.json();
      bouton.textContent = j.ok ? 'Connexion réussie' : 'Échec de la connexion';
      const lieu = j.adresse ? j.adresse + ' : ' : '';
      dire(j.ok ? 'Connexion réussie — ' + lieu + (j.reponse || '') : 'Échec — ' + lieu + (j.erreur || 'réponse inattendue'), j.ok);
    } catch (e) {
      bouton.textContent = 'Échec de la connexion';
      dire('Échec — le serveur Sorvane ne répond pas.', false);
    } finally {
      bouton.disabled = false;
    }
  });
})();
