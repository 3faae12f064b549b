// The connection test of the invoicing settings: the token, mode and IFU as typed are tested,
// without saving them; an empty token field stands for the stored token.
(() => {
  const bouton = document.getElementById('sv-tester-emecef');
  if (!bouton) return;
  bouton.addEventListener('click', async () => {
    const csrf = document.querySelector('input[name=csrf_token]').value;
    const corps = new URLSearchParams();
    for (const nom of ['emecef_token', 'emecef_mode', 'emecef_identifiant_contribuable']) {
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
      bouton.textContent = j.ok ? 'Connexion réussie' : 'Échec : ' + (j.erreur || 'réponse inattendue');
    } catch (e) {
      bouton.textContent = 'Échec : le serveur ne répond pas';
    } finally {
      bouton.disabled = false;
    }
  });
})();
